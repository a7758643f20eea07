#include "rest/cloudclient.h"

#include <curl/curl.h>

#include <ctime>
#include <mutex>
#include <thread>

#include "core/format.h"
#include "platform/common/calendar.h"
#include "platform/config/config.h"
#include "platform/common/redact.h"
#include "platform/logging/logging.h"
#include "rest/certpinning/certpinning.h"
#include "settings/store.h"

namespace rest {
namespace {

// Process-wide state of this package, each part under its own guard.
std::mutex g_factory_mu;  // guards g_factory and g_prev_chk_cert_state
restapi::HttpClientFactory g_factory;
bool g_prev_chk_cert_state = true;

std::mutex g_checker_mu;  // guards g_checker
ExpiredTokenChecker g_checker;

std::mutex g_clock_mu;  // guards g_clock
Clock DefaultClock() {
  return Clock{[] { return std::chrono::system_clock::now(); },
               [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }};
}
Clock g_clock = DefaultClock();

std::chrono::system_clock::time_point Now() {
  std::lock_guard lock(g_clock_mu);
  return g_clock.now();
}
void Sleep(std::chrono::nanoseconds d) {
  std::function<void(std::chrono::nanoseconds)> sleep;
  {
    std::lock_guard lock(g_clock_mu);
    sleep = g_clock.sleep;
  }
  sleep(d);
}

std::string TimeText(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm = common::UtcCalendar(tt);
  char buf[64];
  std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S +0000 UTC", &tm);
  return buf;
}

// "2m0s", "1h0m0s", "1.5s" for the log lines.
std::string DurationText(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d.count() == 0) return "0s";
  std::string out;
  auto total = d;
  if (total < 0ns) {
    out = "-";
    total = -total;
  }
  if (total < 1s) {
    if (total < 1us) return out + core::Format("%dns", total.count());
    if (total < 1ms) return out + core::Format("%vµs", static_cast<double>(total.count()) / 1e3);
    return out + core::Format("%vms", static_cast<double>(total.count()) / 1e6);
  }
  auto h = duration_cast<hours>(total);
  auto m = duration_cast<minutes>(total - h);
  auto s = total - h - m;
  std::string secs = core::Format("%vs", static_cast<double>(s.count()) / 1e9);
  if (h.count() > 0) return out + core::Format("%dh%dm%s", h.count(), m.count(), secs);
  if (m.count() > 0) return out + core::Format("%dm%s", m.count(), secs);
  return out + secs;
}

bool ProxyParses(const std::string& proxy, std::string* error) {
  CURLU* u = curl_url();
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, proxy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) *error = curl_url_strerror(rc);
  return rc == CURLUE_OK;
}

}  // namespace

ExpiredTokenChecker SetExpiredTokenChecker(ExpiredTokenChecker checker) {
  std::lock_guard lock(g_checker_mu);
  std::swap(g_checker, checker);
  return checker;
}

Clock SetClockForTesting(Clock clock) {
  std::lock_guard lock(g_clock_mu);
  if (!clock.now || !clock.sleep) clock = DefaultClock();
  std::swap(g_clock, clock);
  return clock;
}

void ResetProcessStateForTesting() {
  std::lock_guard lock(g_factory_mu);
  g_factory = nullptr;
  g_prev_chk_cert_state = true;
}

std::string RedactProxy(const std::string& proxy) {
  size_t scheme = proxy.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t at = proxy.rfind('@');
  if (at == std::string::npos || at < start) return proxy;
  return proxy.substr(0, start) + "xxxxx" + proxy.substr(at);
}

std::string genUrl(const std::string& service) {
  if (service.rfind("https://", 0) == 0 || service.rfind("http://", 0) == 0) return service;
  return core::Format("https://%s/", service);
}

std::string timezoneOffset() {
  std::time_t t = std::chrono::system_clock::to_time_t(Now());
  long minutes = -(common::LocalUtcOffsetSeconds(t) / 60);  // truncated toward zero
  return std::to_string(minutes);
}

std::shared_ptr<restapi::HttpClient> CustomHTTPClientWithConfig(std::string proxy,
                                                                std::chrono::nanoseconds timeout) {
  if (timeout.count() == 0) {
    timeout =
        settings::GetTimeDurationSettingWithDefault("agent.http.timeout", std::chrono::seconds(120))
            .value;
  }
  if (timeout.count() != 0) {
    logging::Debugf("HTTP client will have timeout set to: %v", DurationText(timeout));
  } else {
    logging::Debug("HTTP client will have no timeout");
  }
  if (proxy.empty()) {
    auto setting = settings::GetStringSetting("ProxyURL");
    if (setting.ok()) proxy = *setting;
  }
  auto transport = std::make_shared<restapi::Transport>();
  if (!proxy.empty()) {
    std::string error;
    if (!ProxyParses(proxy, &error)) {
      logging::Errorf("Invalid URL for proxy: '%s' : %v", RedactProxy(proxy), error);
    } else {
      logging::Debugf("HTTP client will use proxy URL: %v", RedactProxy(proxy));
      transport->proxy = proxy;
    }
  }
  bool validate = settings::GetBoolSettingWithDefault("agent.cert.validate", true).value;
  {
    std::lock_guard lock(g_factory_mu);
    bool changed = validate != g_prev_chk_cert_state;
    g_prev_chk_cert_state = validate;
    if (changed && !validate) {
      logging::Warnf(
          "Certificate validation is disabled. Unable to validate if %s is a trusted party. "
          "Continue at your own risk.",
          config::MARVALEN_IDENTITY_PLATFORM());
    }
  }
  transport->verify = validate;
  auto client = std::make_shared<restapi::HttpClient>();
  client->timeout = timeout.count() > 0 ? timeout : std::chrono::nanoseconds(0);
  client->transport = transport;
  return client;
}

std::shared_ptr<restapi::HttpClient> customClientFactory() {
  restapi::HttpClientFactory factory;
  {
    std::lock_guard lock(g_factory_mu);
    factory = g_factory;
  }
  if (factory) return factory();
  return CustomHTTPClientWithConfig("", std::chrono::nanoseconds(0));
}

core::Result<std::shared_ptr<CloudClientData>> getCloudClient(
    std::shared_ptr<CloudClientConfig> config, std::map<std::string, std::string> headers,
    const std::optional<oauth::TokenResponse>& token,
    const std::optional<oauthClientContext>& context) {
  std::string base = genUrl(config->Service);
  if (!config->Proxy.empty() || config->Timeout.count() > 0) {
    // Bound to the configuration: its values at the moment of each call.
    std::shared_ptr<CloudClientConfig> held = config;
    std::lock_guard lock(g_factory_mu);
    g_factory = [held] { return CustomHTTPClientWithConfig(held->Proxy, held->Timeout); };
  }
  auto rc = restapi::GetNewRestClient(base, &customClientFactory);
  if (!rc.ok()) {
    logging::Errorf("Cannot create new REST client. Error: %v", rc.error());
    return rc.error();
  }
  auto pinned = certpinning::Apply(base, rc->Client);
  if (!pinned.ok()) {
    logging::Errorf("Certificate pinning error: %v", pinned.error());
    return pinned.error();
  }
  headers["X-TZOFF"] = timezoneOffset();
  rc->SourceHeader = config->SrcHeader;
  for (const auto& [k, v] : headers) rc->Headers[k] = v;
  auto c = std::make_shared<CloudClientData>();
  c->client = std::move(*rc);
  c->config = std::move(config);
  if (token) {
    c->token = token;
    if (token->ExpiresIn != 0) {
      c->accessTokenExpires = Now() + std::chrono::seconds(token->ExpiresIn - 2);
    }
  }
  c->oauthCtxt = context;
  return c;
}

core::Result<std::shared_ptr<CloudClient>> GetAnonymousCloudClient(
    std::shared_ptr<CloudClientConfig> config) {
  if (!config) config = std::make_shared<CloudClientConfig>();
  ASSIGN_OR_RETURN(auto c, getCloudClient(config, {}, std::nullopt, std::nullopt));
  return std::shared_ptr<CloudClient>(c);
}

core::Result<std::shared_ptr<CloudClient>> GetCloudClientWithTokenAccess(
    std::shared_ptr<CloudClientConfig> config, const oauth::TokenResponse& token,
    const AnyContext& context) {
  if (!config) config = std::make_shared<CloudClientConfig>();
  logging::Debug("Establish  REST client with given access token");
  std::optional<oauthClientContext> ctx;
  if (const auto* c = std::get_if<oauthClientContext>(&context)) ctx = *c;
  ASSIGN_OR_RETURN(
      auto c, getCloudClient(config, {{"Authorization", token.TokenType + " " + token.AccessToken}},
                             token, ctx));
  return std::shared_ptr<CloudClient>(c);
}

core::Result<std::shared_ptr<CloudClient>> GetConfidentialClientCloudClient(
    std::shared_ptr<CloudClientConfig> config, const std::optional<oauthClientContext>& context) {
  if (!config) config = std::make_shared<CloudClientConfig>();
  logging::Trace("Getting new confidential client...");
  std::string service, appID, clientID, sourceheader, scope;
  common::SecretStringData clientSecret;
  if (context) {
    service = context->service;
    appID = context->appID;
    clientID = context->clientID;
    clientSecret = context->clientSecret;
    sourceheader = context->sourceheader;
    scope = context->scope;
    config->Service = service;
    config->SrcHeader = sourceheader;
    config->Scope = scope;
  } else {
    service = settings::GetStringSetting("ServiceURI").value_or("");
    appID = settings::GetStringSetting("OauthAppID").value_or("");
    clientID = settings::GetStringSetting("OauthClientID").value_or("");
    clientSecret = settings::GetSecureStringSetting("OauthSecret").value_or("");
    sourceheader = config->SrcHeader;
    scope = config->Scope;
    config->Service = service;
  }
  if (clientID.empty() || clientSecret.empty()) {
    core::Error err("clientID and clientSecret CANNOT be empty string for Oauth client.");
    logging::Error(err.text());
    return err;
  }
  std::string start = TimeText(Now());
  auto oc = oauth::GetNewConfidentialClient(service, clientID, clientSecret.ClearText(),
                                            &customClientFactory);
  if (!oc.ok()) {
    logging::Warnf("Error in getting confidential client. Operation starts: %v.  Error:: %v", start,
                   oc.error());
    return oc.error();
  }
  oc->SourceHeader = sourceheader;
  logging::Debugf("Using client credential %s for app %s", clientID, appID);
  auto result = oc->ClientCredentials(appID, scope);
  if (!result.ok() && result.error().text().find("timed out") != std::string::npos) {
    logging::Warnf(
        "Error in getting confidential client due to timeout. Operation starts at %v. Detailed "
        "error: %v",
        start, result.error());
    logging::Info("Retry getting confidential client.");
    result = oc->ClientCredentials(appID, scope);
    if (!result.ok()) {
      logging::Warn("Still has error after retry");
    } else {
      logging::Info("Successful in getting confidential client on retry.");
    }
  }
  if (!result.ok()) {
    logging::Warnf("Error in getting confidential client. Operation starts: %v. Error: %v", start,
                   result.error());
    return result.error();
  }
  if (result->failure && result->failure->Error == "invalid_request" &&
      result->failure->Description.find("unknown app") != std::string::npos) {
    logging::Warn("Cannot get OAuth token as backend is not ready, retry");
    Sleep(std::chrono::seconds(1));
    logging::Info("Retry getting OAuth token");
    result = oc->ClientCredentials(appID, scope);
    if (!result.ok()) {
      logging::Errorf("Cannot get Oauth token after retry: %v", result.error());
      return result.error();
    }
    if (result->token) logging::Info("Successful getting oauth token after retry");
  }
  if (result->failure) {
    logging::Warnf("Failure in getting client confidential: %v", *result->failure);
    return core::Errorf("Unable to get oauth token, failure: %v", *result->failure);
  }
  logging::Trace("Pivoting to new REST client with our access token");
  oauthClientContext ctx{appID, scope, service, sourceheader, clientID, clientSecret};
  return GetCloudClientWithTokenAccess(config, *result->token, ctx);
}

TokenState CloudClientData::checkExpired() const {
  ExpiredTokenChecker checker;
  {
    std::lock_guard lock(g_checker_mu);
    checker = g_checker;
  }
  if (checker) return checker(this);
  if (!client.Client) return TokenStateNoClient;
  if (!token) return TokenStateNoToken;
  auto now = Now();
  if (accessTokenExpires.time_since_epoch().count() != 0 && accessTokenExpires < now) {
    logging::Debugf("Current time: %s, expiration time: %s", TimeText(now),
                    TimeText(accessTokenExpires));
    return TokenStateExpired;
  }
  return TokenStateValid;
}

core::Status CloudClientData::getUnexpiredClient() {
  switch (checkExpired()) {
    case TokenStateNoClient:
      return core::Error("No client");
    case TokenStateValid:
    case TokenStateNoToken:
      return core::Ok();
    case TokenStateExpired:
      return reauthenticate();
    default:
      return core::Error("Internal error");
  }
}

core::Status CloudClientData::reauthenticate() {
  logging::Debug("OAuth token expired.  Re-authenticate first.");
  if (!oauthCtxt) {
    logging::Error("No OAuth context to reconnect. Return error - no client");
    return core::Error("No client");
  }
  auto fresh = GetConfidentialClientCloudClient(config, oauthCtxt);
  if (!fresh.ok()) {
    logging::Errorf("Cannot re-establish new confidential client. Error: %v", fresh.error());
    return fresh.error();
  }
  auto* data = dynamic_cast<CloudClientData*>(fresh->get());
  if (data == nullptr) return core::Error("Internal error");
  client = data->client;
  config = data->config;
  token = data->token;
  accessTokenExpires = data->accessTokenExpires;
  oauthCtxt = data->oauthCtxt;
  logging::Debugf("New client context: &{client:%p config:%p token:%p oauthCtxt:%p}",
                  static_cast<const void*>(client.Client.get()),
                  static_cast<const void*>(config.get()), static_cast<const void*>(&token),
                  static_cast<const void*>(&oauthCtxt));
  return core::Ok();
}

bool CloudClientData::needRetry(const core::Error& err) {
  if (!token) return false;
  auto status = restapi::HttpErrorStatus(err);
  if (!status || std::find(std::begin(recoverableErrors), std::end(recoverableErrors), *status) ==
                     std::end(recoverableErrors)) {
    return false;
  }
  logging::Debugf("HTTP status code: %d. Oauth session expires....need retry", *status);
  if (accessTokenExpires.time_since_epoch().count() != 0) {
    logging::Debugf("Current token expires at %s", TimeText(accessTokenExpires));
  } else {
    logging::Debug("Current token has no expiration time set");
  }
  auto st = reauthenticate();
  if (!st.ok()) {
    logging::Errorf("Re-authentication error: %v", st.error());
    return false;
  }
  logging::Debug("Re-authentication successful.");
  return true;
}

template <typename T>
core::Result<T> CloudClientData::call(
    const std::string& path, const restapi::Args& args,
    core::Result<T> (restapi::RestClient::*fn)(const std::string&, const restapi::Args&)) {
  RETURN_IF_ERROR(getUnexpiredClient());
  auto r = (client.*fn)(path, args);
  if (r.ok() || !needRetry(r.error())) return r;
  auto again = (client.*fn)(path, args);
  if (again.ok()) {
    logging::Debugf("REST API %v is successful after using re-authenticated connection.",
                    common::RedactUrls(path));
  }
  return again;
}

core::Result<std::string> CloudClientData::callRawAPI(const std::string& path,
                                                      const restapi::Args& args) {
  return call(path, args, &restapi::RestClient::CallRawAPI);
}
core::Result<restapi::BaseAPIResponse> CloudClientData::callBaseAPI(const std::string& path,
                                                                    const restapi::Args& args) {
  return call(path, args, &restapi::RestClient::CallBaseAPI);
}
core::Result<restapi::GenericMapResponse> CloudClientData::callGenericMapAPI(
    const std::string& path, const restapi::Args& args) {
  return call(path, args, &restapi::RestClient::CallGenericMapAPI);
}
core::Result<restapi::StringResponse> CloudClientData::callStringAPI(const std::string& path,
                                                                     const restapi::Args& args) {
  return call(path, args, &restapi::RestClient::CallStringAPI);
}
core::Result<restapi::BoolResponse> CloudClientData::callBoolAPI(const std::string& path,
                                                                 const restapi::Args& args) {
  return call(path, args, &restapi::RestClient::CallBoolAPI);
}

}  // namespace rest
