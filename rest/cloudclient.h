// The cloud client: the object behind every cloud REST operation, its three factories
// (anonymous, OAuth client credentials, a given token), the HTTP client every cloud request
// travels on, and the discipline every operation follows: renew an expired token before the
// call, and after a reply with status 401 or 500 re-authenticate and repeat the call once.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/result.h"
#include "platform/common/secret.h"
#include "rest/cloudclient_interface.h"
#include "rest/vimbry-kit/oauth/oauth.h"
#include "rest/vimbry-kit/restapi/restapi.h"

namespace rest {

struct oauthClientContext {
  std::string appID;
  std::string scope;
  std::string service;
  std::string sourceheader;
  std::string clientID;
  common::SecretStringData clientSecret;
};

enum TokenState {
  TokenStateNoClient = 0,
  TokenStateValid = 1,
  TokenStateExpired = 2,
  TokenStateNoToken = 3,
};

class CloudClientData;
using ExpiredTokenChecker = std::function<TokenState(const CloudClientData*)>;
// The process-wide judge; empty in every program of the system. Returns the previous one.
ExpiredTokenChecker SetExpiredTokenChecker(ExpiredTokenChecker checker);

// The clock of token lifetimes and of the pause before a token request is repeated.
struct Clock {
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<void(std::chrono::nanoseconds)> sleep;
};
// Replaces the process's clock (tests); returns the previous one.
Clock SetClockForTesting(Clock clock);

// The statuses after which a client with a token re-authenticates and repeats the call.
inline constexpr int recoverableErrors[] = {401, 500};

class CloudClientData : public CloudClient {
 public:
  restapi::RestClient client;
  std::shared_ptr<CloudClientConfig> config;
  std::optional<oauth::TokenResponse> token;
  std::chrono::system_clock::time_point accessTokenExpires{};  // the epoch means never
  std::optional<oauthClientContext> oauthCtxt;

  std::shared_ptr<CloudClientConfig> GetCloudClientConfig() override { return config; }
  void AddHeader(const std::string& name, const std::string& value) override {
    client.Headers[name] = value;
  }

  core::Result<std::string> callRawAPI(const std::string& path, const restapi::Args& args);
  core::Result<restapi::BaseAPIResponse> callBaseAPI(const std::string& path,
                                                     const restapi::Args& args);
  core::Result<restapi::GenericMapResponse> callGenericMapAPI(const std::string& path,
                                                              const restapi::Args& args);
  core::Result<restapi::StringResponse> callStringAPI(const std::string& path,
                                                      const restapi::Args& args);
  core::Result<restapi::BoolResponse> callBoolAPI(const std::string& path,
                                                  const restapi::Args& args);

  TokenState checkExpired() const;
  core::Status getUnexpiredClient();
  core::Status reauthenticate();
  bool needRetry(const core::Error& err);

#define REST_DECLARE_OPERATION(ret, name, params) ret name params override;
  REST_CLOUD_CLIENT_OPERATIONS(REST_DECLARE_OPERATION)
#undef REST_DECLARE_OPERATION

 private:
  template <typename T>
  core::Result<T> call(const std::string& path, const restapi::Args& args,
                       core::Result<T> (restapi::RestClient::*fn)(const std::string&,
                                                                  const restapi::Args&));
};

// Factories: a client or an error, never both.
core::Result<std::shared_ptr<CloudClient>> GetAnonymousCloudClient(
    std::shared_ptr<CloudClientConfig> config);
core::Result<std::shared_ptr<CloudClient>> GetConfidentialClientCloudClient(
    std::shared_ptr<CloudClientConfig> config, const std::optional<oauthClientContext>& context);
// `context` is stored only when it holds an oauthClientContext.
using AnyContext = std::variant<std::monostate, oauthClientContext, std::string>;
core::Result<std::shared_ptr<CloudClient>> GetCloudClientWithTokenAccess(
    std::shared_ptr<CloudClientConfig> config, const oauth::TokenResponse& token,
    const AnyContext& context = {});

// The HTTP client of every cloud request.
std::shared_ptr<restapi::HttpClient> CustomHTTPClientWithConfig(std::string proxy,
                                                                std::chrono::nanoseconds timeout);
std::shared_ptr<restapi::HttpClient> customClientFactory();
// Forgets the process-wide factory and validation switch (tests only).
void ResetProcessStateForTesting();

std::string genUrl(const std::string& service);
std::string timezoneOffset();
// A proxy URL with any user name and password masked, for the log.
std::string RedactProxy(const std::string& proxy);

core::Result<std::shared_ptr<CloudClientData>> getCloudClient(
    std::shared_ptr<CloudClientConfig> config, std::map<std::string, std::string> headers,
    const std::optional<oauth::TokenResponse>& token,
    const std::optional<oauthClientContext>& context);

}  // namespace rest
