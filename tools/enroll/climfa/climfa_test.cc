// The console driver with scripted consoles and short polls: the menu, the typed road, the
// out-of-band road, the race of a prompt against a poll (with a session double that holds a
// poll until the typed answer is in), and the errors that end a session.
#include "tools/enroll/climfa/climfa.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cloudsim/fixture/fixture.h"
#include "cloudsim/mfa.h"
#include "platform/logging/testing/log_capture.h"
#include "rest/cloudclient.h"
#include "settings/duration.h"

namespace climfa {
namespace {

using namespace std::chrono_literals;
using cloudsim::MfaMechanism;
using cloudsim::MfaUser;
using Json = nlohmann::json;

constexpr char kCanary[] = "canary-typed-91c4";

// Standard input from a text.
class TextSource : public userprompt::ByteSource {
 public:
  explicit TextSource(std::string text) : text_(std::move(text)) {}
  core::Result<size_t> Read(char* buffer, size_t size) override {
    size_t n = std::min(size, text_.size() - pos_);
    std::copy_n(text_.data() + pos_, n, buffer);
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t pos_ = 0;
};

// A prompter that answers from a script and records its prompts.
class ScriptedPrompt : public userprompt::PromptInterface {
 public:
  std::vector<std::string> answers;
  std::vector<std::string> prompts;
  core::Result<bool> ForConfirmation(std::string_view) override { return false; }
  core::Result<common::SecretStringData> ForPassword(bool, std::string_view prompt) override {
    prompts.emplace_back(prompt);
    if (answers.empty()) return core::Error("interrupted");
    std::string a = answers.front();
    answers.erase(answers.begin());
    return common::SecretStringData(a);
  }
};

// The console's answerer with the test's streams and short polls.
class TestConsole : public StdAuthAnswerer {
 public:
  explicit TestConsole(std::string input) : source_(std::move(input)), reader_(&source_) {
    testPrompt = &prompt;
    testStdIn = &reader_;
    testStdOut = &out;
    testStdErr = &err;
  }
  PollTiming PollSettings() override { return PollTiming{10ms, timeout}; }

  ScriptedPrompt prompt;
  std::ostringstream out, err;
  std::chrono::nanoseconds timeout = 5s;

 private:
  TextSource source_;
  userprompt::BufferedReader reader_;
};

MfaMechanism Mech(const std::string& name, const std::string& select, const std::string& type,
                  const std::string& answer = "", int pending = 0) {
  MfaMechanism m;
  m.name = name;
  m.prompt_select = select;
  m.prompt_chosen = select + ":";
  m.answer_type = type;
  m.answer = answer;
  m.pending_polls = pending;
  return m;
}

class CliMfaCloudTest : public ::testing::Test {
 protected:
  void SetUp() override { rest::ResetProcessStateForTesting(); }
  void TearDown() override { rest::ResetProcessStateForTesting(); }
  std::shared_ptr<rest::CloudClient> Anonymous() {
    auto config = std::make_shared<rest::CloudClientConfig>();
    config->Service = cloud_.url();
    auto c = rest::GetAnonymousCloudClient(config);
    EXPECT_TRUE(c.ok());
    return c.ok() ? *c : nullptr;
  }
  void AddUser(const std::string& name, std::vector<std::vector<MfaMechanism>> challenges) {
    MfaUser u;
    u.name = name;
    u.challenges = std::move(challenges);
    service_.AddUser(u);
  }
  std::vector<std::string> Actions() {
    std::vector<std::string> out;
    for (const auto& r : cloud_.server->Log()) {
      if (r.path == "/security/advanceauthentication") {
        out.push_back(Json::parse(r.body).value("Action", ""));
      }
    }
    return out;
  }

  cloudsim::testing::CloudFixture cloud_;
  logging::testing::LogCapture log_{"climfa_test.log", "TRACE"};
  cloudsim::MfaService service_{*cloud_.server, *cloud_.tenant};
};

TEST_F(CliMfaCloudTest, TheMenuOffersWhatAConsoleServesThenTheNextChallenge) {
  AddUser("admin@tenant",
          {{Mech("UP", "Password", "Text", kCanary), Mech("FIDO", "Security key", "U2F"),
            Mech("PF", "Mobile push", "StartOob")},
           {Mech("PF", "Mobile push", "StartOob", "", 2)}});
  TestConsole console("0\n3\nword\n\n");
  console.prompt.answers = {kCanary};
  CliMfa driver;
  auto client = driver.DoCliMfa("admin@tenant", Anonymous(), console);
  ASSERT_TRUE(client.ok()) << client.error().text();
  EXPECT_EQ(*client, driver.mfaLib->GetMfaClient());
  const std::string menu =
      "[Available mechanisms]\n1 - Password\n2 - Mobile push\nPlease select a mechanism [1]: ";
  // Four menus (three refused choices, then Enter for the first); the second challenge has one
  // mechanism and no menu, only its prompt while it is polled.
  EXPECT_EQ(console.out.str(), menu + menu + menu + menu + "Mobile push:\n");
  EXPECT_EQ(console.err.str(), "Invalid choice\nInvalid choice\nInvalid choice\n");
  EXPECT_EQ(console.prompt.prompts, std::vector<std::string>{"Password: "});
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Answer", "StartOOB", "Poll", "Poll", "Poll"}));
  EXPECT_EQ(log_.Read().find(kCanary), std::string::npos);
}

TEST_F(CliMfaCloudTest, ChoicesByNumberAndTheEndOfInput) {
  AddUser("admin@tenant",
          {{Mech("UP", "Password", "Text", kCanary), Mech("SMS", "Text message", "Text", "42")}});
  TestConsole two(" +2 \r\n");
  two.prompt.answers = {"42"};
  CliMfa driver;
  ASSERT_TRUE(driver.DoCliMfa("admin@tenant", Anonymous(), two).ok());
  EXPECT_EQ(two.prompt.prompts, std::vector<std::string>{"Text message: "});

  TestConsole ended("");  // no line at all
  CliMfa second;
  auto failed = second.DoCliMfa("admin@tenant", Anonymous(), ended);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "Failed to get mechanism choice");
  EXPECT_NE(log_.Read().find("Could not read mechanism choice: EOF"), std::string::npos);
}

TEST_F(CliMfaCloudTest, SessionsThatEndInAnError) {
  AddUser("expired@tenant", {{Mech("RESET", "Password", "Text", "x")}});
  AddUser("nothing@tenant", {{Mech("FIDO", "Security key", "U2F")}});
  AddUser("denied@tenant", {{[] {
            MfaMechanism m = Mech("PF", "Mobile push", "StartOob", "", 1);
            m.deny = true;
            return m;
          }()}});
  AddUser("slow@tenant", {{Mech("PF", "Mobile push", "StartOob", "", 1000)}});
  AddUser("typo@tenant", {{Mech("UP", "Password", "Text", kCanary)}});
  struct Case {
    std::string user;
    std::string error;
  };
  const Case cases[] = {
      {"expired@tenant", errPasswordResetNotSupported.text()},
      {"nothing@tenant", "Failed to get mechanism choice"},
      {"denied@tenant", "The request was denied"},
      {"slow@tenant", "Failed to authenticate within timeout of 200ms"},
      {"typo@tenant", "Authentication (login or challenge) has failed."},
      {"nobody@tenant", "Error getting start CLI MFA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    TestConsole console("");
    console.timeout = 200ms;
    console.prompt.answers = {"wrong"};
    CliMfa driver;
    auto r = driver.DoCliMfa(c.user, Anonymous(), console);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.error);
    if (c.user == "expired@tenant") {
      EXPECT_TRUE(console.prompt.prompts.empty());
    }
  }
  CliMfa driver;
  TestConsole console("");
  EXPECT_EQ(driver.DoCliMfa("typo@tenant", nullptr, console).error().text(),
            "Error getting start CLI MFA");
}

TEST(PollSettings, TheConsolesOwnAndHowATimeOutReads) {
  StdAuthAnswerer console;
  PollTiming t = console.PollSettings();
  EXPECT_EQ(t.interval, 1s);
  EXPECT_EQ(t.timeout, 300s);
  EXPECT_EQ(settings::FormatDuration(t.timeout), "5m0s");
  core::Error err = timeoutError("Failed to authenticate within timeout of 5m0s");
  EXPECT_TRUE(err.Is(ErrTimeout));
  EXPECT_EQ(err.text(), "Failed to authenticate within timeout of 5m0s");
  rest::ChallengeMechanism m;
  m.PromptMechChosen = "Enter the code sent to you :. ";
  EXPECT_EQ(PromptText(m, ""), "Enter the code sent to you: ");
  EXPECT_EQ(PromptText(m, ". After that, please press <enter> to finish authentication"),
            "Enter the code sent to you. After that, please press <enter> to finish "
            "authentication: ");
}

// ---- the race, against a session double ----

// A session of one challenge with one "StartTextOob" mechanism. StartOOB is pending; each Poll
// answers `poll_status`, and with `hold_poll` waits first until the typed answer is in.
class RaceSession : public mfa::CloudAuthMfaInterface {
 public:
  std::atomic<mfa::authStatus> poll_status{mfa::CLOUD_AUTH_PENDING};
  bool hold_poll = false;
  std::atomic<bool> typed_in{false};
  std::mutex mu;
  std::vector<std::string> actions;  // guarded by mu

  mfa::CloudAuthStatus AdvanceAuthentication(mfa::MfaPackage*, const std::string&,
                                             mfa::MfaActionType action,
                                             const common::SecretStringData& answer) override {
    {
      std::lock_guard lock(mu);
      actions.push_back(*mfa::MfaAnswerAction(action) +
                        (answer.ClearText().empty() ? "" : " " + answer.ClearText()));
    }
    if (action == mfa::MfaActionStartOOB) return {mfa::CLOUD_AUTH_PENDING, std::nullopt};
    if (action == mfa::MfaActionPoll) {
      while (hold_poll && !typed_in) std::this_thread::sleep_for(1ms);
      return {poll_status.load(), std::nullopt};
    }
    // A typed answer after the session already passed would fail it.
    if (poll_status == mfa::CLOUD_AUTH_SUCCESS) {
      return {mfa::CLOUD_AUTH_FAILURE, core::Error("Session not found")};
    }
    return {mfa::CLOUD_AUTH_SUCCESS, std::nullopt};
  }
  std::shared_ptr<rest::CloudClient> GetMfaClient() override { return client; }
  void PreparePayload(const rest::TextMap&) override {}
  mfa::StartResult StartCliMfa(const std::string&, std::shared_ptr<rest::CloudClient> c) override {
    client = c;
    auto p = std::make_shared<mfa::MfaPackage>();
    rest::ChallengeMechanism m;
    m.Name = "SMS";
    m.AnswerType = "StartTextOob";
    m.MechanismId = "m-1";
    m.PromptMechChosen = "Enter the code";
    p->challenges = {{m}};
    return {p, {mfa::CLOUD_AUTH_CONTINUE, std::nullopt}};
  }
  mfa::StartResult StartMfa(const std::string&, const std::string&, const std::string&,
                            const std::string&) override {
    return {nullptr, {mfa::CLOUD_AUTH_FAILURE, core::Error("unused")}};
  }
  std::vector<std::string> Actions() {
    std::lock_guard lock(mu);
    return actions;
  }
  std::shared_ptr<rest::CloudClient> client;
};

// The race's prompt: delivers `typed` (nothing for an empty text) once `after` polls were
// made, then tells the session double.
class RaceConsole : public TestConsole {
 public:
  RaceConsole(RaceSession& session, std::string typed, size_t after)
      : TestConsole(""), session_(session), typed_(std::move(typed)), after_(after) {}
  void GetTextOOBAnswer(const rest::ChallengeMechanism&, std::stop_token cancel, std::latch* done,
                        OneSlot<TextAnswer>* answers) override {
    while (Polls() < after_ && !cancel.stop_requested()) std::this_thread::sleep_for(1ms);
    if (!typed_.empty() && !cancel.stop_requested()) {
      answers->Offer(TextAnswer{common::SecretStringData(typed_), std::nullopt});
      // Lets the driver take the answer before a held poll returns (its outcome is the same
      // either way; this makes the driver's typed-first road the one taken).
      std::this_thread::sleep_for(20ms);
    }
    session_.typed_in = true;
    done->count_down();
  }

 private:
  size_t Polls() {
    size_t n = 0;
    for (const auto& a : session_.Actions()) n += a == "Poll";
    return n;
  }
  RaceSession& session_;
  std::string typed_;
  size_t after_;
};

std::shared_ptr<rest::CloudClient> NoClient() {
  // The driver only hands the client on; any non-null one serves.
  static auto client = [] {
    auto config = std::make_shared<rest::CloudClientConfig>();
    config->Service = "https://127.0.0.1:9/";
    return *rest::GetAnonymousCloudClient(config);
  }();
  return client;
}

TEST(CliMfaRace, ATypedAnswerStopsThePollAndGoesAsAnAnswer) {
  auto session = std::make_shared<RaceSession>();
  RaceConsole console(*session, "1234", 2);
  CliMfa driver;
  driver.mfaLib = session;
  auto r = driver.DoCliMfa("admin@tenant", NoClient(), console);
  ASSERT_TRUE(r.ok()) << r.error().text();
  std::vector<std::string> actions = session->Actions();
  ASSERT_GE(actions.size(), 4u);
  EXPECT_EQ(actions.front(), "StartOOB");
  EXPECT_EQ(actions.back(), "Answer 1234");
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "Answer 1234"), 1);
}

TEST(CliMfaRace, AnApprovalThatLandsWhileTheAnswerIsTakenWins) {
  auto session = std::make_shared<RaceSession>();
  session->poll_status = mfa::CLOUD_AUTH_SUCCESS;
  session->hold_poll = true;  // the first poll is answered only after the typed answer is in
  RaceConsole console(*session, "1234", 1);
  CliMfa driver;
  driver.mfaLib = session;
  auto r = driver.DoCliMfa("admin@tenant", NoClient(), console);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(session->Actions(), (std::vector<std::string>{"StartOOB", "Poll"}));
}

TEST(CliMfaRace, EnterAloneKeepsPollingUntilTheApproval) {
  auto session = std::make_shared<RaceSession>();
  RaceConsole console(*session, "", 0);  // Enter alone, at once
  CliMfa driver;
  driver.mfaLib = session;
  std::thread approve([&] {
    while (!session->typed_in) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(30ms);
    session->poll_status = mfa::CLOUD_AUTH_SUCCESS;
  });
  auto r = driver.DoCliMfa("admin@tenant", NoClient(), console);
  approve.join();
  ASSERT_TRUE(r.ok()) << r.error().text();
  std::vector<std::string> actions = session->Actions();
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "Poll"),
            static_cast<long>(actions.size()) - 1);
}

}  // namespace
}  // namespace climfa
