#include "rest/restclient/restclient.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cloudsim/fixture/fixture.h"
#include "platform/logging/logging.h"
#include "rest/restclient/info/agentinfo.h"
#include "settings/store.h"

namespace restclient {
namespace {

using namespace std::chrono_literals;

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(CheckForNetworkErrorsTest, OnlyTheThreeNetworkPhrasesMeanOffline) {
  struct Case {
    std::string text;
    bool offline;
  };
  const Case cases[] = {
      {"Post \"https://h/x\": dial tcp: connect: connection refused", true},
      {"Post \"https://h/x\": dial tcp: connect: network is unreachable", true},
      {"Post \"https://h/x\": timed out (Client.Timeout exceeded while awaiting headers)", true},
      {"Post \"https://h/x\": timed out (Client.Timeout exceeded while reading body)", false},
      {"Unable to get oauth token, failure: &{invalid_client bad}", false},
  };
  for (const auto& c : cases) {
    core::Error in(c.text);
    core::Error out = CheckForNetworkErrors(in);
    EXPECT_EQ(out.Is(ErrBackendOffline), c.offline) << c.text;
    if (!c.offline) {
      EXPECT_EQ(out.text(), c.text);
    }
  }
  EXPECT_EQ(ErrBackendOffline.text(), "Network error in connecting backend");
}

class GetClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rest::ResetProcessStateForTesting();
    logging::SetSettingSource([](std::string_view name) -> core::Result<std::string> {
      if (name == "LogLevel") return std::string("TRACE");
      return core::Error("Setting not found");
    });
    logging::SetAdminCheck([] { return core::Result<bool>(true); });
    logging::Initialize("restclient_test.log");
    cloud_.WriteClientSettings();
  }
  void TearDown() override {
    logging::Shutdown();
    logging::SetSettingSource(nullptr);
    logging::SetAdminCheck(nullptr);
  }
  // The log written since the last call.
  std::string NewLog() {
    logging::Shutdown();
    auto path =
        cloud_.machine.root() / "C" / "ProgramData" / "Marvalen" / "Logs" / "restclient_test.log";
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    std::filesystem::remove(path);
    logging::Initialize("restclient_test.log");
    return s.str();
  }
  cloudsim::testing::CloudFixture cloud_;
};

TEST_F(GetClientTest, TheOnlineFlagFollowsTheLatestAttempt) {
  const std::string kUp = "Agent is now connected to backend.";
  const std::string kDown = "Agent is disconnected from backend.";
  ASSERT_TRUE(
      settings::SetSetting("agent.http.timeout", false, std::chrono::milliseconds(300)).ok());
  struct Step {
    const char* what;
    std::function<void()> before;
    std::string scope;
    bool offline;  // ErrBackendOffline
    bool ok;
    bool online;         // the flag afterwards
    std::string line;    // logged once in this step
    std::string absent;  // not logged in this step
  };
  cloudsim::Fault slow;
  slow.before_headers = 2s;
  cloudsim::Fault slow_body;
  slow_body.inside_body = 2s;
  slow_body.reply =
      cloudsim::Reply{200, R"({"access_token":"a long token text","x":1})", "application/json", {}};
  const Step steps[] = {
      {"reachable", [] {}, "", false, true, true, kUp, kDown},
      {"reachable again", [] {}, "x", false, true, true, "Client retrieved successfully", kUp},
      {"wrong credentials",
       [] { (void)settings::SetSetting("OauthSecret", true, std::string("wrong")); }, "", false,
       false, true, "Error in GetClient: Unable to get oauth token", kUp},
      {"no reply headers in time",
       [&] {
         (void)settings::SetSetting("OauthSecret", true,
                                    std::string(cloudsim::testing::kClientSecret));
         cloud_.server->SetFault(std::string("/oauth2/token/") + cloudsim::testing::kAppId, slow);
       },
       "", true, false, false, kDown, kUp},
      {"a body that stalls is not offline",
       [&] {
         cloud_.server->SetFault(std::string("/oauth2/token/") + cloudsim::testing::kAppId,
                                 slow_body);
       },
       "", false, false, true, kUp, kDown},
      {"refused", [&] { cloud_.server->Stop(); }, "", true, false, false, kDown,
       "Network error: connection refused\n" + kDown},
      {"refused again", [] {}, "", true, false, false, "Network error: connection refused", kDown},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.before();
    cloud_.server->ClearLog();
    auto r = GetClient(s.scope);
    EXPECT_EQ(r.ok(), s.ok) << (r.ok() ? "" : r.error().text());
    if (!r.ok()) {
      EXPECT_EQ(r.error().Is(ErrBackendOffline), s.offline) << r.error().text();
    }
    EXPECT_EQ(agentinfo::IsOnline(), s.online);
    std::string log = NewLog();
    EXPECT_EQ(CountOf(log, s.line), 1u) << log;
    EXPECT_EQ(log.find(s.absent), std::string::npos) << log;
    if (s.ok) {
      auto tokens = cloud_.server->Log();
      ASSERT_FALSE(tokens.empty());
      EXPECT_EQ(tokens[0].body, "grant_type=client_credentials&scope=" +
                                    (s.scope.empty() ? std::string("ostrel") : s.scope));
      EXPECT_EQ(tokens[0].Header("X-VRIL-SRC").value_or(""), "ostrel");
    }
  }
}

TEST_F(GetClientTest, TheAnonymousClientIsForTheConfiguredService) {
  cloud_.server->Handle("POST", "/ping", [](const cloudsim::Request& r) {
    return cloudsim::EnvelopeReply(true, "", r.Header("X-VRIL-SRC").value_or(""));
  });
  auto c = GetAnonymousClient();
  ASSERT_TRUE(c.ok()) << c.error().text();
  auto r = dynamic_cast<rest::CloudClientData*>(c->get())->callBaseAPI("/ping", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->Message, "ostrel");
  EXPECT_FALSE(cloud_.server->Log()[0].Header("Authorization").has_value());
}

}  // namespace
}  // namespace restclient
