// The client-credentials token request: the computer's OAuth client id and secret exchanged
// for an access token for its application and a scope. Only sends and decodes; retries,
// logging and the use of the token belong to the cloud client.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/format.h"
#include "core/result.h"
#include "rest/vimbry-kit/restapi/http_client.h"

namespace oauth {

struct TokenResponse {
  std::string AccessToken;
  std::string TokenType;
  int64_t ExpiresIn = 0;  // seconds; 0 when no expiry is known
  std::string RefreshToken;
};

struct ErrorResponse {
  std::string Error;
  std::string Description;
};
// "&{code description}", as the cloud client's log lines print a failure record.
std::string FormatValue(const ErrorResponse& e);

// What a token request gives: exactly one of the three.
struct TokenResult {
  std::optional<TokenResponse> token;
  std::optional<ErrorResponse> failure;
};

struct OauthClient {
  std::string Service;
  std::shared_ptr<restapi::HttpClient> Client;
  std::map<std::string, std::string> Headers;
  std::string ClientID;
  std::string ClientSecret;  // in clear only while the request is built
  std::string SourceHeader = "vimbry-kit";

  core::Result<TokenResult> ClientCredentials(const std::string& appID, const std::string& scope);

  core::Result<TokenResult> postAndGetResponse(const std::string& path,
                                               const std::map<std::string, std::string>& form);
  struct Reply {
    std::string body;
    int status = 0;
  };
  core::Result<Reply> postAndGetBody(const std::string& path,
                                     const std::map<std::string, std::string>& form);
};

core::Result<OauthClient> GetNewClient(const std::string& service,
                                       const restapi::HttpClientFactory& factory);
core::Result<OauthClient> GetNewConfidentialClient(const std::string& service,
                                                   const std::string& clientID,
                                                   const std::string& clientSecret,
                                                   const restapi::HttpClientFactory& factory);

// Names and values escaped as in a URL query, blanks as "+", entries in name order.
std::string payloadFromMap(const std::map<std::string, std::string>& form);
// The application id as one path segment; an id that could leave its segment is refused.
core::Result<std::string> EscapeAppID(const std::string& appID);

core::Result<std::optional<TokenResponse>> bodyToTokenResponse(const std::string& body);
core::Result<std::optional<ErrorResponse>> bodyToErrorResponse(const std::string& body);

}  // namespace oauth
