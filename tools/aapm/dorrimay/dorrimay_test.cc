// The check-out tool as its users run it: a separate process on a machine of the test's own,
// against the service end of the pipe and the stand-in cloud's vault.
#include <gtest/gtest.h>

#include "platform/version/version.h"
#include "tools/aapm/testing/fixture.h"

namespace {

using aapm::tools::testing::AapmWorld;
using aapm::tools::testing::kNobodyUid;
using aapm::tools::testing::RunCases;
using aapm::tools::testing::RunOptions;
using aapm::tools::testing::WorldOptions;

const std::string kUsage =
    "Usage: dorrimay [-hsVv] [-t <interval>] [-T value] [<target>/]<account>\n"
    " -h, --help                 print this help information and exit.\n"
    " -s, --silent               no confirmation will be asked.\n"
    " -t, --lifetime=<interval>  password checkout interval (in minutes).\n"
    " -T, --type=value           type of the target in which the account belongs to. Valid "
    "values\n"
    "                            are: system, domain, database.\n"
    " -V, --verbose              print debug information for each operation.\n"
    " -v, --version              print version information and exit.\n";
const std::string kTargetFormat =
    "Please specify target in which the account belongs to in format <target name>/<account "
    "name>";

std::string Question(const std::string& account, int minutes) {
  return "Password for account \"" + account +
         "\" will be checked out. The checkout will be logged and expire in " +
         std::to_string(minutes) + (minutes == 1 ? " minute.\n\n" : " minutes.\n\n") +
         "Do you want to continue and display the password? (y/yes/N) [N]: ";
}

TEST(DorrimayTest, CommandLine) {
  winsim::testing::TempMachine machine;
  const RunOptions nobody{kNobodyUid, std::nullopt};
  RunCases("dorrimay",
           {
               {{"--help"}, 0, kUsage, ""},
               {{"--version"}, 0, version::GetVersionString("dorrimay") + "\n", ""},
               {{"-v"}, 0, version::GetVersionString("dorrimay") + "\n", "", nobody},
               {{}, 7, "", "Error: Expected 1 argument(s) but given 0\n" + kUsage},
               {{"-T", "cluster", "sa"},
                7,
                "",
                "invalid value \"cluster\" for --type: must be one of system, domain, database\n" +
                    kUsage},
               {{"-t", "x", "sa"},
                7,
                "",
                "invalid value \"x\" for --lifetime: not a whole number from 0 to 4294967295\n" +
                    kUsage},
               // The target's format is told on standard output, without a line end.
               {{"-T", "database", "sa"}, 7, kTargetFormat, ""},
               {{"-T", "domain", "sa"}, 7, kTargetFormat, "", nobody},
               {{"/sa"}, 7, kTargetFormat, ""},
               {{"-T", "database", "db1/"}, 7, kTargetFormat, ""},
               {{"-t", "0", "sa"},
                7,
                "",
                "Password checkout interval (in minutes) must be greater than or equal to 1.\n"},
               {{"-t", "0", "sa"},
                7,
                "",
                "Password checkout interval (in minutes) must be greater than or equal to 1.\n",
                nobody},
           });
}

class DorrimayVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.AddAccount("acct-sa", "sa", "Old-pw1");
    world_.AddAccount("acct-pct", "us%s%d", "Pct-pw%s");
    world_.AddAccount("acct-empty", "blank", "");
    world_.vault.AddResource("VaultDatabase", "db1", "db-1");
    world_.AddAccount("acct-db", "sa", "Db-pw1", "DatabaseID", "db-1");
    ASSERT_TRUE(world_.StartServer());
  }
  bool CheckedOut(const std::string& id) { return world_.vault.Account(id)->checked_out; }

  AapmWorld world_;
};

TEST_F(DorrimayVaultTest, SilentPrintsThePasswordAlone) {
  RunCases("dorrimay", {
                           {{"-s", "sa"}, 0, "Old-pw1\n", ""},
                           {{"--silent", "-T", "database", "db1/sa"}, 0, "Db-pw1\n", ""},
                           {{"-s", "-T", "system", "us%s%d"}, 0, "Pct-pw%s\n", ""},
                       });
  EXPECT_TRUE(CheckedOut("acct-sa"));
  EXPECT_TRUE(CheckedOut("acct-db"));
}

TEST_F(DorrimayVaultTest, AsksFirst) {
  RunCases("dorrimay",
           {
               {{"sa"}, 0, Question("sa", 1) + "Password for sa: Old-pw1\n", "", {0, "y\n"}},
               {{"-t", "5", "sa"},
                0,
                Question("sa", 5) + "Password for sa: Old-pw1\n",
                "",
                {0, "YES\n"}},
               {{"-V", "-t", "2", "us%s%d"},
                0,
                Question("us%s%d", 2) + "Password for us%s%d: Pct-pw%s\n",
                "Verbose: Getting password through ostrel...\nVerbose: Showing password...\n",
                {0, " Yes \n"}},
           });
  EXPECT_TRUE(CheckedOut("acct-sa"));
}

TEST_F(DorrimayVaultTest, AnAnswerOtherThanYesChecksNothingOut) {
  RunCases("dorrimay",
           {
               {{"sa"}, 0, Question("sa", 1) + "Exit without proceed\n", "", {0, "\n"}},
               {{"sa"}, 0, Question("sa", 1) + "Exit without proceed\n", "", {0, "no\n"}},
               {{"sa"}, 0, Question("sa", 1) + "Exit without proceed\n", "", {0, "yess\n"}},
               // Input that ends before the answer: 83, nothing printed beyond the question.
               {{"sa"}, 83, Question("sa", 1), ""},
               {{"sa"}, 83, Question("sa", 1), "", {0, "y"}},
           });
  EXPECT_FALSE(CheckedOut("acct-sa"));
}

TEST_F(DorrimayVaultTest, FailedCheckOuts) {
  RunCases("dorrimay",
           {
               {{"-s", "nobody"}, 6, "", "Failed to get password: Account does not exist\n"},
               {{"-s", "-T", "database", "db9/sa"},
                6,
                "",
                "Failed to get password: Failed to find specified database on Marvalen identity "
                "platform: Resource not found\n"},
               {{"-s", "blank"}, 6, "", "Failed to get password: Empty password not supported\n"},
           });
  EXPECT_EQ(world_.StopServer(), 0);
  RunCases("dorrimay",
           {
               {{"-s", "sa"}, 6, "", "Error in connecting to cloud\n"},
               {{"sa"}, 6, Question("sa", 1), "Error in connecting to cloud\n", {0, "y\n"}},
           });
  EXPECT_FALSE(CheckedOut("acct-sa"));
}

TEST(DorrimayFeatureTest, WithoutTheFeatureTheMessageIsOnStandardOutput) {
  AapmWorld world(WorldOptions{.enrolled = true, .feature = false, .log_level = ""});
  RunCases("dorrimay", {
                           {{"sa"},
                            51,
                            "Error: Feature \"Application-to-Application Password Management\" is "
                            "not enabled.\n",
                            "",
                            {0, "y\n"}},
                       });
}

}  // namespace
