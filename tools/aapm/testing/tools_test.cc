// The four tools side by side, as separate processes: the one order of their checks, a
// canary password on every road it takes, consoles on a pseudo-terminal, and the service
// program's own pipe with the feature switched on after it started.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "settings/store.h"
#include "tools/aapm/testing/fixture.h"
#include "winsim/core/machine.h"

namespace aapm::tools::testing {
namespace {

using namespace std::chrono_literals;

const std::string kNotAdmin = "Error: You must run %s as root when using the -t, or -C options\n";
const std::string kNotEnrolled =
    "Please run wirrend to enroll in Marvalen identity platform before running this command.\n";
const std::string kNoFeature =
    "Error: Feature \"Application-to-Application Password Management\" is not enabled.\n";
const std::string kTargetFormat =
    "Please specify target in which the account belongs to in format <target name>/<account "
    "name>";

std::string NotAdmin(const std::string& tool) {
  std::string text = kNotAdmin;
  return text.replace(text.find("%s"), 2, tool);
}

// The usage a tool prints after an option error, as its --help shows it.
std::string UsageOf(const std::string& tool) { return RunTool(tool, {"--help"}).out; }

struct Row {
  std::string tool;
  std::vector<std::string> args;
  uid_t uid;
  int status;
  std::string out, err;
};

void Check(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    std::string line = r.tool;
    for (const auto& a : r.args) line += " " + a;
    SCOPED_TRACE(line + " as uid " + std::to_string(r.uid));
    ProgramResult got = RunTool(r.tool, r.args, RunOptions{r.uid, std::nullopt});
    EXPECT_EQ(got.status, r.status);
    EXPECT_EQ(got.out, r.out);
    EXPECT_EQ(got.err, r.err);
  }
}

// The level of the first line of `log` that holds `text` ("INFO", "ERROR", ...), or "".
std::string LevelOf(const std::string& log, const std::string& text) {
  const size_t at = log.find(text);
  if (at == std::string::npos) return "";
  const size_t start = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
  const size_t colon = log.find(':', start);
  std::string level = log.substr(start, colon - start);
  while (!level.empty() && level.back() == ' ') level.pop_back();
  return level;
}

// The first error in the order usage (7), elevated administrator (9), enrolled (10), feature
// (51), whichever else is wrong too; then the service (6).
TEST(OrderOfChecksTest, UsageThenRightsThenEnrollment) {
  winsim::testing::TempMachine machine;  // not enrolled, feature off
  Check({
      {"fennolt", {"-T", "domain", "sa"}, kNobodyUid, 7, kTargetFormat + "\n", UsageOf("fennolt")},
      {"dorrimay",
       {"-t", "0", "sa"},
       kNobodyUid,
       7,
       "",
       "Password checkout interval (in minutes) must be greater than or equal to 1.\n"},
      {"dorrimay", {"-T", "database", "sa"}, kNobodyUid, 7, kTargetFormat, ""},
      {"pellwick",
       {"-w", "enable", "svc"},
       kNobodyUid,
       7,
       "",
       "Error: Approver is required to enable workflow.\n" + UsageOf("pellwick")},
      {"quassel",
       {},
       kNobodyUid,
       7,
       "",
       "Error: Expected 1 argument(s) but given 0\n" + UsageOf("quassel")},
      {"pellwick", {"-P", "svc"}, kNobodyUid, 9, "", NotAdmin("pellwick")},
      {"dorrimay", {"-s", "sa"}, kNobodyUid, 9, "", NotAdmin("dorrimay")},
      {"quassel", {"-s", "sa"}, kNobodyUid, 9, "", NotAdmin("quassel")},
      {"fennolt", {"sa"}, kNobodyUid, 9, "", NotAdmin("fennolt")},
      {"pellwick", {"-P", "svc"}, 0, 10, "", kNotEnrolled},
      {"dorrimay", {"-s", "sa"}, 0, 10, "", kNotEnrolled},
      {"quassel", {"-s", "sa"}, 0, 10, "", kNotEnrolled},
      {"fennolt", {"sa"}, 0, 10, "", kNotEnrolled},
  });
  // The start checks' messages are logged at error level, dorrimay's at information level.
  const std::string log_dir = "C/ProgramData/Marvalen/Logs/";
  auto log_of = [&](const std::string& tool) {
    std::ifstream in(machine.root() / log_dir / (tool + ".log"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string not_enrolled = kNotEnrolled.substr(0, kNotEnrolled.size() - 1);
  EXPECT_EQ(LevelOf(log_of("dorrimay"), not_enrolled), "INFO");
  for (const char* tool : {"pellwick", "quassel", "fennolt"}) {
    EXPECT_EQ(LevelOf(log_of(tool), not_enrolled), "ERROR") << tool;
  }
}

TEST(OrderOfChecksTest, EnrolledWithoutTheFeature) {
  AapmWorld world(WorldOptions{.enrolled = true, .feature = false, .log_level = ""});
  Check({
      {"fennolt", {"sa"}, kNobodyUid, 9, "", NotAdmin("fennolt")},
      {"pellwick", {"-P", "svc"}, 0, 51, "", kNoFeature},
      {"dorrimay", {"-s", "sa"}, 0, 51, kNoFeature, ""},  // on standard output
      {"quassel", {"-s", "sa"}, 0, 51, "", kNoFeature},
      {"fennolt", {"sa"}, 0, 51, "", kNoFeature},
  });
}

TEST(OrderOfChecksTest, WithoutTheServiceEachToolSaysSoItsOwnWay) {
  AapmWorld world;
  Check({
      {"dorrimay", {"-s", "sa"}, kNobodyUid, 9, "", NotAdmin("dorrimay")},
      {"pellwick",
       {"-P", "svc"},
       0,
       6,
       "",
       "Error: SetAccount failed as Error communicating with the Marvalen Client\n"},
      {"dorrimay", {"-s", "sa"}, 0, 6, "", "Error in connecting to cloud\n"},
      {"quassel", {"-s", "sa"}, 0, 6, "", "Error communicating with the Marvalen Client\n"},
      {"fennolt",
       {"sa"},
       0,
       6,
       "",
       "Rotating password for sa...\nError in communication with Marvalen client service\n"},
  });
  // Each tool's log holds the reason.
  for (const char* tool : {"pellwick", "dorrimay", "quassel", "fennolt"}) {
    EXPECT_NE(world.Log(std::string(tool) + ".log").find("Can't connect to  LRPC server "),
              std::string::npos)
        << tool;
  }
}

// An elevated administrator other than the local system account is served as root is; the same
// account unelevated is refused before anything else.
TEST(AdministratorTest, AnElevatedAdministratorIsServedAndAnUnelevatedOneRefused) {
  AapmWorld world;
  world.AddAccount("acct-sa", "sa", "Old-pw1");
  ASSERT_TRUE(world.StartServer());
  const auto admin = winsim::testing::AddAdministrator("opsadmin", 4343);
  ProgramResult r =
      RunTool("dorrimay", {"-s", "sa"}, RunOptions{admin.uid, std::nullopt, admin.elevated});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Old-pw1\n");
  EXPECT_EQ(r.err, "");
  r = RunTool("fennolt", {"-f", "sa"}, RunOptions{admin.uid, std::nullopt, admin.elevated});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(world.vault.Account("acct-sa")->password, "Old-pw1");
  r = RunTool("dorrimay", {"-s", "sa"}, RunOptions{admin.uid});
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.err, NotAdmin("dorrimay"));
}

// Masked entry and confirmations on a console: the terminal shows what the tool wrote, byte for
// byte (the terminal itself echoes nothing here).
class ToolConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.AddAccount("acct-svc", "svc", "Old-pw1");
    ASSERT_TRUE(world_.StartServer());
  }
  AapmWorld world_;
};

TEST_F(ToolConsoleTest, PellwickMasksEachByteAndErasesOnBackspace) {
  auto run = TerminalRun::Start("pellwick", {"svc"});
  ASSERT_NE(run, nullptr);
  ASSERT_TRUE(run->WaitForRawInput());
  run->Type(
      "Tty-pw\x7f"
      "9\b\b7\r");
  ProgramResult r = run->Finish();
  EXPECT_EQ(r.status, 64);
  EXPECT_EQ(r.out,
            "Password for svc: ******\b \b*\b \b\b \b*\n"
            "Account svc has been successfully vaulted\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(world_.vault.Account("acct-svc")->password, "Tty-7");
}

TEST_F(ToolConsoleTest, PellwickCtrlCEndsTheEntry) {
  auto run = TerminalRun::Start("pellwick", {"svc"});
  ASSERT_NE(run, nullptr);
  ASSERT_TRUE(run->WaitForRawInput());
  run->Type("ab\x03");
  ProgramResult r = run->Finish();
  EXPECT_EQ(r.status, 84);
  EXPECT_EQ(r.out, "Password for svc: **\n");
  EXPECT_EQ(r.err, "Error: Failed to read password: interrupted\n");
  EXPECT_EQ(world_.vault.Account("acct-svc")->password, "Old-pw1");
}

TEST_F(ToolConsoleTest, PellwickAnEmptyEntryIsRefused) {
  auto run = TerminalRun::Start("pellwick", {"svc"});
  ASSERT_NE(run, nullptr);
  ASSERT_TRUE(run->WaitForRawInput());
  run->Type("\r");
  ProgramResult r = run->Finish();
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.out, "Password for svc: \n");
  EXPECT_EQ(r.err, "Error: Password cannot be empty.\n");
}

TEST_F(ToolConsoleTest, DorrimayConfirmations) {
  const std::string question =
      "Password for account \"svc\" will be checked out. The checkout will be logged and expire "
      "in 1 minute.\n\nDo you want to continue and display the password? (y/yes/N) [N]: ";
  struct Row {
    std::string keys;
    int status;
    std::string out;
  };
  for (const Row& row : std::vector<Row>{
           {"\n", 0, question + "Exit without proceed\n"},
           {"\x04", 83, question},  // the console's end of input
           {"YES\n", 0, question + "Password for svc: Old-pw1\n"},
       }) {
    SCOPED_TRACE(row.keys);
    auto run = TerminalRun::Start("dorrimay", {"svc"});
    ASSERT_NE(run, nullptr);
    run->Type(row.keys);
    ProgramResult r = run->Finish();
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(world_.vault.Account("acct-svc")->checked_out, row.keys == "YES\n");
  }
}

// A password never reaches a log of the machine, at TRACE level, whichever way it came: given,
// piped, typed, or checked out; it is on standard output only where the tools print it.
TEST(CanaryTest, APasswordReachesNoLogOnAnyRoad) {
  AapmWorld world(WorldOptions{.enrolled = true, .feature = true, .log_level = "TRACE"});
  world.AddAccount("acct-svc", "svc", "Old-pw1");
  ASSERT_TRUE(world.StartServer());
  const std::string vaulted = "Account svc has been successfully vaulted\n";

  const std::string given = "c4nary-given-7d1e";
  ProgramResult r = RunTool("pellwick", {"--password", given, "svc"});
  EXPECT_EQ(r.status, 64);
  EXPECT_EQ(r.out, vaulted);
  EXPECT_EQ(world.vault.Account("acct-svc")->password, given);

  const std::string piped = "c4nary-piped-2b9c";
  r = RunTool("pellwick", {"--stdin", "svc"}, RunOptions{0, piped + "\n"});
  EXPECT_EQ(r.status, 64);
  EXPECT_EQ(world.vault.Account("acct-svc")->password, piped);

  const std::string typed = "c4nary-typed-51aa";
  auto console = TerminalRun::Start("pellwick", {"-V", "svc"});
  ASSERT_NE(console, nullptr);
  ASSERT_TRUE(console->WaitForRawInput());
  console->Type(typed + "\r");
  r = console->Finish();
  EXPECT_EQ(r.status, 64);
  EXPECT_EQ(r.out.find(typed), std::string::npos);  // masked
  EXPECT_EQ(world.vault.Account("acct-svc")->password, typed);

  // Checked out: on standard output, silent and not.
  r = RunTool("dorrimay", {"-s", "-V", "svc"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, typed + "\n");
  r = RunTool("dorrimay", {"-V", "-t", "3", "svc"}, RunOptions{0, "y\n"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Password for svc: " + typed + "\n"), std::string::npos);
  r = RunTool("quassel", {"-V", "svc"}, RunOptions{0, "y\n"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Password for svc: " + typed + "\n"), std::string::npos);
  EXPECT_FALSE(world.vault.Account("acct-svc").has_value());
  EXPECT_EQ(world.StopServer(), 0);

  const std::string logs = world.AllLogs();
  for (const char* file : {"pellwick.log", "dorrimay.log", "quassel.log", "ostrel.log"}) {
    EXPECT_NE(world.Log(file).find("TRACE"), std::string::npos) << file;
  }
  for (const std::string& canary : {given, piped, typed, std::string("c4nary")}) {
    EXPECT_EQ(logs.find(canary), std::string::npos) << canary;
    EXPECT_EQ(world.FilesHolding(canary), std::vector<std::string>{}) << canary;
  }
}

// The service program registers the password-management requests only at its start: with the
// feature switched on afterwards, its pipe ends each request's connection without a reply.
class ServiceProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.AddAccount("acct-sa", "sa", "Old-pw1");
    ASSERT_EQ(RunTool("ostrel", {"-operation", "install"}).status, 0);
  }
  void TearDown() override {
    (void)RunTool("ostrel", {"-operation", "stop"});
    (void)RunTool("ostrel", {"-operation", "uninstall"});
  }
  void Start() {
    ProgramResult r = RunTool("ostrel", {"-operation", "start"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The logon pipe opens only once both local RPC pipes serve, their tables registered.
    ASSERT_TRUE(WaitFor([] { return std::filesystem::exists(winsim::PipeDir() / "ostrel"); }));
  }
  void Stop() {
    ProgramResult r = RunTool("ostrel", {"-operation", "stop"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(WaitFor([] {
      return !std::filesystem::exists(winsim::PipeDir() / "ostrel") &&
             !std::filesystem::exists(winsim::PipeDir() / "ostrel_aapm");
    }));
  }
  static bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  AapmWorld world_{WorldOptions{.enrolled = true, .feature = false, .log_level = ""}};
};

TEST_F(ServiceProgramTest, TheFeatureCountsOnlyFromTheServicesStart) {
  Start();
  ASSERT_TRUE(settings::SetSetting("FeatureAAPMEnabled", false, std::string("true")).ok());
  ProgramResult r = RunTool("dorrimay", {"-s", "sa"});
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.out, "");
  const std::string prefix = "Failed to get password: ";
  ASSERT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
  const std::string read_error = r.err.substr(prefix.size(), r.err.size() - prefix.size() - 1);
  EXPECT_EQ(read_error, "EOF");  // the connection ended without a reply
  RunCases(
      "fennolt",
      {{{"sa"},
        6,
        "",
        "Rotating password for sa...\nFailed to rotate password for sa: " + read_error + "\n"}});
  RunCases("quassel", {{{"-s", "sa"}, 6, "", "Failed to delete account: " + read_error + "\n"}});
  RunCases("pellwick", {{{"-P", "sa"},
                         6,
                         "",
                         "Failed to set account: " + read_error + "\nError: SetAccount failed as " +
                             read_error + "\n"}});
  EXPECT_FALSE(world_.vault.Account("acct-sa")->checked_out);

  // Started again, the service serves them.
  Stop();
  Start();
  RunCases("dorrimay", {{{"-s", "sa"}, 0, "Old-pw1\n", ""}});
  RunCases("fennolt",
           {{{"-f", "sa"}, 0, "", "Rotating password for sa...\nRotated Password for sa\n"}});
  EXPECT_NE(world_.vault.Account("acct-sa")->password, "Old-pw1");
  Stop();
  RunCases("dorrimay", {{{"-s", "sa"}, 6, "", "Error in connecting to cloud\n"}});
}

}  // namespace
}  // namespace aapm::tools::testing
