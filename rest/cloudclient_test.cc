#include "rest/cloudclient.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "cloudsim/fixture/fixture.h"
#include "platform/logging/logging.h"
#include "settings/store.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace rest {
namespace {

using namespace std::chrono_literals;
using cloudsim::Fault;
using cloudsim::Reply;
using cloudsim::testing::CloudFixture;

constexpr char kApiPath[] = "/api/echo";

Reply Status(int status, std::string body = R"({"success":false})") {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// A clock the test moves; sleeping moves it too and runs a hook.
struct TestClock {
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  std::vector<std::chrono::nanoseconds> slept;
  std::function<void()> on_sleep;
};

class CloudClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProcessStateForTesting();
    previous_clock_ = SetClockForTesting(
        Clock{[this] { return clock_.now; },
              [this](std::chrono::nanoseconds d) {
                clock_.slept.push_back(d);
                clock_.now += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
                if (clock_.on_sleep) clock_.on_sleep();
              }});
    logging::SetSettingSource([](std::string_view name) -> core::Result<std::string> {
      if (name == "LogLevel") return std::string("TRACE");
      return core::Error("Setting not found");
    });
    logging::SetAdminCheck([] { return core::Result<bool>(true); });
    logging::Initialize("cloudclient_test.log");
    cloud_.WriteClientSettings();
    cloud_.tenant->HandleAuthorized(kApiPath, [](const cloudsim::Request& r) {
      auto auth = r.Header("Authorization").value_or("");
      return cloudsim::EnvelopeReply(true, "", auth);
    });
  }
  void TearDown() override {
    logging::Shutdown();
    logging::SetSettingSource(nullptr);
    logging::SetAdminCheck(nullptr);
    SetClockForTesting(previous_clock_);
    ResetProcessStateForTesting();
  }
  std::string Log() {
    logging::Shutdown();
    std::ifstream in(cloud_.machine.root() / "C" / "ProgramData" / "Marvalen" / "Logs" /
                     "cloudclient_test.log");
    std::stringstream s;
    s << in.rdbuf();
    logging::Initialize("cloudclient_test.log");
    return s.str();
  }
  std::shared_ptr<CloudClientConfig> Config() {
    auto c = std::make_shared<CloudClientConfig>();
    c->Service = cloud_.url();
    c->SrcHeader = "ostrel";
    c->Scope = "ostrel";
    return c;
  }
  std::shared_ptr<CloudClient> Confidential() {
    auto c = GetConfidentialClientCloudClient(Config(), std::nullopt);
    EXPECT_TRUE(c.ok()) << c.error().text();
    return c.ok() ? *c : nullptr;
  }
  static CloudClientData* Data(const std::shared_ptr<CloudClient>& c) {
    return dynamic_cast<CloudClientData*>(c.get());
  }
  size_t Count(const std::string& path_prefix) {
    size_t n = 0;
    for (const auto& r : cloud_.server->Log()) n += r.path.rfind(path_prefix, 0) == 0;
    return n;
  }

  CloudFixture cloud_;
  TestClock clock_;
  Clock previous_clock_;
};

TEST_F(CloudClientTest, AConfidentialClientSendsItsTokenSourceAndTimeZone) {
  setenv("TZ", "UTC-2", 1);
  tzset();
  auto c = Confidential();
  ASSERT_NE(c, nullptr);
  auto r = Data(c)->callBaseAPI(kApiPath, nlohmann::json{{"a", 1}});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->Message, "Bearer " + cloud_.tenant->IssuedTokens().at(0));
  auto log = cloud_.server->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].body, "grant_type=client_credentials&scope=ostrel");
  EXPECT_EQ(log[0].Header("X-VRIL-SRC").value_or(""), "ostrel");
  EXPECT_FALSE(log[0].Header("X-TZOFF").has_value());
  EXPECT_EQ(log[1].Header("X-TZOFF").value_or(""), "-120");
  EXPECT_EQ(log[1].Header("X-VRIL-SRC").value_or(""), "ostrel");
  EXPECT_EQ(c->GetCloudClientConfig()->Service, cloud_.url());
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(Log().find(cloudsim::testing::kClientSecret), std::string::npos);
}

TEST_F(CloudClientTest, RenewsAndRepeatsOnlyWhereItMayOnce) {
  enum Maker { kConfidential, kAnonymous, kTokenOnly };
  struct Case {
    const char* what;
    Maker maker;
    int lifetime;      // seconds of the tenant's tokens
    int fault_status;  // 0: none
    int fault_times;
    bool revoke = false;  // the tenant forgets every token before the call
    bool ok;
    int token_requests;    // in all, the first one included
    int calls;             // requests to the REST path
    std::string log_line;  // must be in the log (empty: not checked)
  };
  const Case cases[] = {
      {"valid token", kConfidential, 3600, 0, 0, false, true, 1, 1},
      {"expired token renewed first", kConfidential, 1, 0, 0, false, true, 2, 1,
       "OAuth token expired.  Re-authenticate first."},
      {"401 renewed and repeated", kConfidential, 0, 401, 1, false, true, 2, 2,
       "REST API /api/echo is successful after using re-authenticated connection."},
      {"500 renewed and repeated", kConfidential, 0, 500, 1, false, true, 2, 2,
       "HTTP status code: 500. Oauth session expires....need retry"},
      {"a revoked token is renewed", kConfidential, 0, 0, 0, true, true, 2, 2,
       "Current token has no expiration time set"},
      {"a second 401 is returned", kConfidential, 0, 401, 2, false, false, 2, 2},
      {"403 returned at once", kConfidential, 3600, 403, 1, false, false, 1, 1},
      {"502 returned at once", kConfidential, 3600, 502, 1, false, false, 1, 1},
      {"503 returned at once", kConfidential, 3600, 503, 1, false, false, 1, 1},
      {"anonymous never retries", kAnonymous, 0, 401, 1, false, false, 0, 1},
      {"a given token cannot renew", kTokenOnly, 0, 500, 1, false, false, 0, 1,
       "No OAuth context to reconnect. Return error - no client"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud_.server->ClearFaults();
    cloud_.tenant->SetTokenLifetime(std::chrono::seconds(c.lifetime));
    std::shared_ptr<CloudClient> client;
    if (c.maker == kConfidential) {
      client = Confidential();
    } else if (c.maker == kAnonymous) {
      client = GetAnonymousCloudClient(Config()).value();
    } else {
      client = GetCloudClientWithTokenAccess(Config(), oauth::TokenResponse{"user-token", "Bearer"})
                   .value();
    }
    ASSERT_NE(client, nullptr);
    cloud_.server->ClearLog();
    if (c.fault_status != 0) {
      Fault f;
      f.reply = Status(c.fault_status);
      f.times = c.fault_times;
      cloud_.server->SetFault(kApiPath, f);
    }
    if (c.revoke) cloud_.tenant->RevokeAllTokens();
    auto r = Data(client)->callBaseAPI(kApiPath, std::nullopt);
    EXPECT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error().text());
    if (!r.ok() && c.fault_status != 0) {
      EXPECT_EQ(restapi::HttpErrorStatus(r.error()), c.fault_status);
    }
    int first_token = c.maker == kConfidential ? 1 : 0;
    EXPECT_EQ(Count("/oauth2/token/") + first_token, static_cast<size_t>(c.token_requests));
    EXPECT_EQ(Count(kApiPath), static_cast<size_t>(c.calls));
    if (c.log_line[0] != '\0' && !std::string(c.log_line).empty()) {
      EXPECT_NE(Log().find(c.log_line), std::string::npos) << c.log_line;
    }
  }
}

TEST_F(CloudClientTest, ATokenRequestIsRepeatedAfterATimeOutAndAfterAnUnknownApp) {
  ASSERT_TRUE(
      settings::SetSetting("agent.http.timeout", false, std::chrono::milliseconds(300)).ok());
  ASSERT_TRUE(settings::SetSetting("OauthAppID", false, std::string("late-app")).ok());
  Fault slow;
  slow.before_headers = 2s;
  slow.times = 1;
  cloud_.server->SetFault("/oauth2/token/late-app", slow);
  // The application becomes known while the client waits before its third request.
  clock_.on_sleep = [this] {
    cloud_.tenant->AddApp(
        {"late-app", cloudsim::testing::kClientId, cloudsim::testing::kClientSecret, {}});
  };
  auto c = GetConfidentialClientCloudClient(Config(), std::nullopt);
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_EQ(Count("/oauth2/token/late-app"), 3u);
  ASSERT_EQ(clock_.slept.size(), 1u);
  EXPECT_EQ(clock_.slept[0], 1s);
  std::string log = Log();
  for (const char* line :
       {"Error in getting confidential client due to timeout", "Retry getting confidential client.",
        "Successful in getting confidential client on retry.",
        "Cannot get OAuth token as backend is not ready, retry",
        "Successful getting oauth token after retry"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST_F(CloudClientTest, AConfidentialClientIsNotMadeWithoutWorkingCredentials) {
  struct Case {
    const char* what;
    std::string id, secret;
    std::string error;
    size_t requests;
  };
  const Case cases[] = {
      {"no secret", cloudsim::testing::kClientId, "",
       "clientID and clientSecret CANNOT be empty string for Oauth client.", 0},
      {"no id", "", "x", "clientID and clientSecret CANNOT be empty string for Oauth client.", 0},
      {"a wrong secret", cloudsim::testing::kClientId, "wrong",
       "Unable to get oauth token, failure: &{invalid_client client authentication failed}", 1},
  };
  for (const auto& c : cases) {
    cloud_.server->ClearLog();
    ASSERT_TRUE(settings::SetSetting("OauthClientID", false, c.id).ok());
    if (c.secret.empty()) {
      (void)settings::DeleteSetting("OauthSecret", true);
    } else {
      ASSERT_TRUE(settings::SetSetting("OauthSecret", true, c.secret).ok());
    }
    auto r = GetConfidentialClientCloudClient(Config(), std::nullopt);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().text(), c.error) << c.what;
    EXPECT_EQ(cloud_.server->Log().size(), c.requests) << c.what;
  }
}

TEST_F(CloudClientTest, TheLastConfigurationWithAProxyOrTimeLimitServesEveryLaterClient) {
  auto first = Config();
  first->Proxy = "http://user:pa55word@proxy.example:3128";
  first->Timeout = 300s;
  auto a = GetAnonymousCloudClient(first);
  ASSERT_TRUE(a.ok()) << a.error().text();
  auto b = GetAnonymousCloudClient(Config());
  ASSERT_TRUE(b.ok());
  for (auto* d : {Data(*a), Data(*b)}) {
    EXPECT_EQ(d->client.Client->timeout, 300s);
    ASSERT_TRUE(d->client.Client->transport);
    EXPECT_EQ(d->client.Client->transport->proxy, first->Proxy);
  }
  std::string log = Log();
  EXPECT_NE(log.find("HTTP client will have timeout set to: 5m0s"), std::string::npos);
  EXPECT_NE(log.find("HTTP client will use proxy URL: http://xxxxx@proxy.example:3128"),
            std::string::npos);
  EXPECT_EQ(log.find("pa55word"), std::string::npos);
  EXPECT_EQ(log.find("user:"), std::string::npos);
}

TEST_F(CloudClientTest, TheHttpClientFollowsTheSettings) {
  struct Case {
    std::function<void()> set;
    std::chrono::nanoseconds timeout;
    std::string proxy;
    bool verify;
  };
  const Case cases[] = {
      {[] {}, 120s, "", true},
      {[] { (void)settings::SetSetting("agent.http.timeout", false, std::chrono::seconds(0)); }, 0s,
       "", true},
      {[] {
         (void)settings::SetSetting("agent.http.timeout", false, std::chrono::seconds(7));
         (void)settings::SetSetting("ProxyURL", false, std::string("http://p.example:8080"));
       },
       7s, "http://p.example:8080", true},
      {[] { (void)settings::SetSetting("ProxyURL", false, std::string("http://[bad")); }, 7s, "",
       true},
      {[] { (void)settings::SetSetting("agent.cert.validate", false, false); }, 7s, "", false},
  };
  for (const auto& c : cases) {
    c.set();
    auto client = customClientFactory();
    EXPECT_EQ(client->timeout, c.timeout);
    EXPECT_EQ(client->transport->proxy, c.proxy);
    EXPECT_EQ(client->transport->verify, c.verify);
  }
  (void)customClientFactory();
  std::string log = Log();
  EXPECT_NE(log.find("HTTP client will have no timeout"), std::string::npos);
  EXPECT_NE(log.find("Invalid URL for proxy: 'http://[bad'"), std::string::npos);
  // Written once for the change to off, not again for the next client built with it off.
  const std::string warning = "Certificate validation is disabled. Unable to validate if";
  auto first = log.find(warning);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find(warning, first + 1), std::string::npos);
  EXPECT_NE(log.find("Marvalen identity platform is a trusted party"), std::string::npos);
}

TEST(CloudClientUrlTest, BareHostsBecomeHttpsUrlsAndTheOffsetIsMinutesWestOfUtc) {
  EXPECT_EQ(genUrl("tenant.example"), "https://tenant.example/");
  EXPECT_EQ(genUrl("http://tenant.example:8080/x"), "http://tenant.example:8080/x");
  EXPECT_EQ(genUrl("https://tenant.example"), "https://tenant.example");
  struct Case {
    const char* tz;
    const char* want;
  };
  for (const Case& c :
       {Case{"UTC-2", "-120"}, Case{"EST5", "300"}, Case{"UTC0", "0"}, Case{"IST-5:30", "-330"}}) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(timezoneOffset(), c.want) << c.tz;
  }
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(RedactProxy("http://u:p@h:1"), "http://xxxxx@h:1");
  EXPECT_EQ(RedactProxy("http://h:1"), "http://h:1");
}

}  // namespace
}  // namespace rest
