#include "rest/vimbry-kit/oauth/oauth.h"

#include <openssl/evp.h>

#include "platform/common/redact.h"
#include "rest/vimbry-kit/restapi/restapi.h"

namespace oauth {
namespace {

bool Unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

std::string QueryEscape(const std::string& s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string Base64(const std::string& s) {
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::string FormatValue(const ErrorResponse& e) {
  return core::Format("&{%s %s}", e.Error, e.Description);
}

std::string payloadFromMap(const std::map<std::string, std::string>& form) {
  std::string out;
  for (const auto& [k, v] : form) {
    if (!out.empty()) out += "&";
    out += QueryEscape(k) + "=" + QueryEscape(v);
  }
  return out;
}

core::Result<std::string> EscapeAppID(const std::string& appID) {
  bool control = false;
  for (unsigned char c : appID) control = control || c < 0x20 || c == 0x7f;
  if (control || appID.find_first_of("/?#") != std::string::npos ||
      appID.find("..") != std::string::npos) {
    return core::Errorf("invalid OAuth application id %q", appID);
  }
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : appID) {
    if (Unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

core::Result<OauthClient> GetNewClient(const std::string& service,
                                       const restapi::HttpClientFactory& factory) {
  ASSIGN_OR_RETURN(std::string url, restapi::NormalizeServiceUrl(service));
  OauthClient c;
  c.Service = url;
  c.Client = factory ? factory() : nullptr;
  if (!c.Client) c.Client = std::make_shared<restapi::HttpClient>();
  c.Client->NewCookieStore();
  return c;
}

core::Result<OauthClient> GetNewConfidentialClient(const std::string& service,
                                                   const std::string& clientID,
                                                   const std::string& clientSecret,
                                                   const restapi::HttpClientFactory& factory) {
  ASSIGN_OR_RETURN(OauthClient c, GetNewClient(service, factory));
  c.ClientID = clientID;
  c.ClientSecret = clientSecret;
  return c;
}

core::Result<TokenResult> OauthClient::ClientCredentials(const std::string& appID,
                                                         const std::string& scope) {
  ASSIGN_OR_RETURN(std::string segment, EscapeAppID(appID));
  return postAndGetResponse("/oauth2/token/" + segment,
                            {{"grant_type", "client_credentials"}, {"scope", scope}});
}

core::Result<TokenResult> OauthClient::postAndGetResponse(
    const std::string& path, const std::map<std::string, std::string>& form) {
  ASSIGN_OR_RETURN(Reply reply, postAndGetBody(path, form));
  TokenResult out;
  if (reply.status == 200) {
    ASSIGN_OR_RETURN(out.token, bodyToTokenResponse(reply.body));
    // A null body gives neither a token nor a failure; the caller needs one of them.
    if (!out.token) return core::Error("the token endpoint answered with an empty token");
    return out;
  }
  ASSIGN_OR_RETURN(out.failure, bodyToErrorResponse(reply.body));
  if (!out.failure) {
    return core::Errorf("the token endpoint answered status %d without a reason", reply.status);
  }
  return out;
}

core::Result<OauthClient::Reply> OauthClient::postAndGetBody(
    const std::string& path, const std::map<std::string, std::string>& form) {
  std::string url = Service + path;
  restapi::HeaderList headers;
  if (!ClientID.empty() && !ClientSecret.empty()) {
    headers.emplace_back("Authorization", "Basic " + Base64(ClientID + ":" + ClientSecret));
  }
  headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  headers.emplace_back("X-MARVALEN-NATIVE-CLIENT", "Yes");
  headers.emplace_back("X-VRIL-SRC", SourceHeader);
  for (const auto& [k, v] : Headers) headers.emplace_back(k, v);
  if (!Client) return core::Errorf("Post %q: no HTTP client", common::RedactUrls(url));
  ASSIGN_OR_RETURN(restapi::HttpResponse r, Client->Do("POST", url, headers, payloadFromMap(form)));
  return Reply{std::move(r.body), r.status};
}

core::Result<std::optional<TokenResponse>> bodyToTokenResponse(const std::string& body) {
  namespace jr = restapi::json_rules;
  ASSIGN_OR_RETURN(auto j, jr::Parse(body));
  RETURN_IF_ERROR(jr::RequireObject(j, "TokenResponse"));
  if (j.is_null()) return std::optional<TokenResponse>();
  TokenResponse t;
  RETURN_IF_ERROR(jr::ReadString(j, "access_token", t.AccessToken));
  RETURN_IF_ERROR(jr::ReadString(j, "token_type", t.TokenType));
  RETURN_IF_ERROR(jr::ReadInt(j, "expires_in", t.ExpiresIn));
  RETURN_IF_ERROR(jr::ReadString(j, "refresh_token", t.RefreshToken));
  return std::optional<TokenResponse>(t);
}

core::Result<std::optional<ErrorResponse>> bodyToErrorResponse(const std::string& body) {
  namespace jr = restapi::json_rules;
  ASSIGN_OR_RETURN(auto j, jr::Parse(body));
  RETURN_IF_ERROR(jr::RequireObject(j, "ErrorResponse"));
  if (j.is_null()) return std::optional<ErrorResponse>();
  ErrorResponse e;
  RETURN_IF_ERROR(jr::ReadString(j, "error", e.Error));
  RETURN_IF_ERROR(jr::ReadString(j, "error_description", e.Description));
  return std::optional<ErrorResponse>(e);
}

}  // namespace oauth
