// The console driver as a separate process on a terminal and on a pipe (program
// climfa_console): what the terminal shows, the keys a user types, the race of a typed code
// against an approval seen in the cloud's request log, Ctrl-C, and the modes left behind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/testing/wait.h"
#include "cloudsim/fixture/fixture.h"
#include "cloudsim/mfa.h"
#include "winsim/testing/running_program.h"
#include "winsim/testing/terminal.h"

namespace climfa {
namespace {

using namespace std::chrono_literals;
using cloudsim::MfaMechanism;
using winsim::testing::Terminal;

constexpr char kPassword[] = "pw-canary-3d";
const std::string kMenu =
    "[Available mechanisms]\r\n1 - Password\r\n2 - Text message\r\nPlease select a mechanism "
    "[1]: ";
const std::string kCodePrompt =
    "Enter the code. After that, please press <enter> to finish authentication: ";

MfaMechanism Mech(const std::string& name, const std::string& select, const std::string& chosen,
                  const std::string& type, const std::string& answer, int pending = 0) {
  MfaMechanism m;
  m.name = name;
  m.prompt_select = select;
  m.prompt_chosen = chosen;
  m.answer_type = type;
  m.answer = answer;
  m.pending_polls = pending;
  return m;
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddUser("admin@tenant", {{Mech("UP", "Password", "Password:", "Text", kPassword),
                              Mech("SMS", "Text message", "Text message", "Text", "424242")}});
  }
  void AddUser(const std::string& name, std::vector<std::vector<MfaMechanism>> challenges) {
    cloudsim::MfaUser u;
    u.name = name;
    u.challenges = std::move(challenges);
    service_.AddUser(u);
  }
  // A user whose one mechanism takes a typed code or an approval, approved after `polls`.
  void AddRaceUser(const std::string& name, int polls) {
    AddUser(name,
            {{Mech("SMS", "Text message", "Enter the code:", "StartTextOob", "123456", polls)}});
  }
  Terminal Start(const std::string& user) {
    auto t = Terminal::Start(std::string(OSTREL_BINARY_DIR) + "/bin/climfa_console",
                             {cloud_.url(), user, "20"});
    EXPECT_TRUE(t.has_value());
    return std::move(*t);
  }
  std::vector<std::string> Actions() {
    std::vector<std::string> out;
    for (const auto& r : cloud_.server->Log()) {
      if (r.path == "/security/advanceauthentication") {
        out.push_back(nlohmann::json::parse(r.body).value("Action", ""));
      }
    }
    return out;
  }
  size_t Count(const std::string& action) {
    auto a = Actions();
    return static_cast<size_t>(std::count(a.begin(), a.end(), action));
  }

  cloudsim::testing::CloudFixture cloud_;
  cloudsim::MfaService service_{*cloud_.server, *cloud_.tenant};
};

TEST_F(ConsoleTest, TheMenuTheChoicesAndTheMaskedEntry) {
  Terminal t = Start("admin@tenant");
  ASSERT_TRUE(t.WaitFor(kMenu, 10s)) << t.Output();
  for (const char* wrong : {"0", "3", "word"}) {
    t.Type(std::string(wrong) + "\r");
    // The terminal echoes the line; the driver refuses it and shows the menu again.
    ASSERT_TRUE(t.WaitFor(std::string(wrong) + "\r\nInvalid choice\r\n" + kMenu, 10s))
        << t.Output();
  }
  t.Type("\r");  // Enter alone: the first mechanism
  ASSERT_TRUE(t.WaitFor("\r\nPassword: ", 10s)) << t.Output();
  termios entry = t.Modes();
  EXPECT_EQ(entry.c_lflag & (ECHO | ICANON), 0u);  // raw while the answer is typed
  t.Type("x\x7f");                                 // a character and a backspace
  ASSERT_TRUE(t.WaitFor("*\b \b", 10s)) << t.Output();
  t.Type(kPassword);
  ASSERT_TRUE(t.WaitFor(std::string(sizeof(kPassword) - 1, '*'), 10s)) << t.Output();
  t.Type("\r");
  ASSERT_TRUE(t.WaitFor("Authenticated\r\n", 10s)) << t.Output();
  EXPECT_EQ(t.Wait(10s), 0);
  // Between the prompt and the end only stars, the backspace's erasure and the line end.
  const std::string& out = t.Output();
  size_t entry_at = out.rfind("Password: ") + 10;
  std::string typed = out.substr(entry_at, out.find("Authenticated", entry_at) - entry_at);
  EXPECT_EQ(typed.find_first_not_of("*\b \r\n"), std::string::npos) << typed;
  EXPECT_EQ(out.find(kPassword), std::string::npos);
  termios after = t.Modes();
  EXPECT_EQ(after.c_lflag & (ECHO | ICANON), static_cast<tcflag_t>(ECHO | ICANON));
}

TEST_F(ConsoleTest, ATypedCodeGoesAsAnAnswerAndThePollingStops) {
  AddRaceUser("race@tenant", 100000);
  Terminal t = Start("race@tenant");
  ASSERT_TRUE(t.WaitFor(kCodePrompt, 10s)) << t.Output();
  ASSERT_TRUE(agent::testing::WaitFor([&] { return Count("Poll") >= 2; }));
  t.Type("123456\r");
  ASSERT_TRUE(t.WaitFor("******\r\nAuthenticated\r\n", 10s)) << t.Output();
  EXPECT_EQ(t.Wait(10s), 0);
  std::vector<std::string> actions = Actions();
  ASSERT_FALSE(actions.empty());
  EXPECT_EQ(actions.front(), "StartOOB");
  EXPECT_EQ(actions.back(), "Answer");  // no poll after it
  EXPECT_EQ(Count("Answer"), 1u);
}

TEST_F(ConsoleTest, AnApprovalEndsWithEnterAndWhatWasTypedIsDropped) {
  AddRaceUser("push@tenant", 2);
  Terminal t = Start("push@tenant");
  ASSERT_TRUE(t.WaitFor(kCodePrompt, 10s)) << t.Output();
  // Approved after two pending polls; the prompt still waits for Enter.
  ASSERT_TRUE(agent::testing::WaitFor([&] { return Count("Poll") >= 3; }));
  ASSERT_FALSE(t.WaitFor("Authenticated", 300ms));
  t.Type("99\r");
  ASSERT_TRUE(t.WaitFor("Authenticated\r\n", 10s)) << t.Output();
  EXPECT_EQ(t.Wait(10s), 0);
  EXPECT_EQ(Count("Answer"), 0u);
  EXPECT_EQ(Count("Poll"), 3u);
}

TEST_F(ConsoleTest, EnterAloneKeepsPolling) {
  AddRaceUser("wait@tenant", 10);
  Terminal t = Start("wait@tenant");
  ASSERT_TRUE(t.WaitFor(kCodePrompt, 10s)) << t.Output();
  t.Type("\r");
  ASSERT_TRUE(t.WaitFor("Authenticated\r\n", 10s)) << t.Output();
  EXPECT_EQ(t.Wait(10s), 0);
  EXPECT_EQ(Count("Answer"), 0u);
  EXPECT_EQ(Count("Poll"), 11u);
}

TEST_F(ConsoleTest, CtrlCInterruptsTheEntryAndTheModesComeBack) {
  Terminal t = Start("admin@tenant");
  ASSERT_TRUE(t.WaitFor(kMenu, 10s)) << t.Output();
  t.Type("1\r");
  ASSERT_TRUE(t.WaitFor("Password: ", 10s)) << t.Output();
  t.Type("ab\x03");
  ASSERT_TRUE(t.WaitFor("Error: interrupted\r\n", 10s)) << t.Output();
  EXPECT_EQ(t.Wait(10s), 6);
  termios after = t.Modes();
  EXPECT_EQ(after.c_lflag & (ECHO | ICANON | ISIG), static_cast<tcflag_t>(ECHO | ICANON | ISIG));
  EXPECT_EQ(Count("Answer"), 0u);
}

TEST_F(ConsoleTest, OnAPipeOneWriteServesTheMenuAndTheAnswer) {
  auto p = winsim::testing::RunningProgram::Start(
      std::string(OSTREL_BINARY_DIR) + "/bin/climfa_console", {cloud_.url(), "admin@tenant", "20"});
  ASSERT_TRUE(p.has_value());
  ASSERT_TRUE(p->Write("2\n424242\n"));
  p->CloseInput();
  std::string seen;
  for (;;) {
    auto line = p->ReadLine(10s);
    if (!line) break;
    seen += *line + "\n";
  }
  EXPECT_NE(seen.find("Authenticated"), std::string::npos) << seen;
  EXPECT_EQ(p->Stop(), 0);
  EXPECT_EQ(Count("Answer"), 1u);
}

}  // namespace
}  // namespace climfa
