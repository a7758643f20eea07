// The password-rotate tool as its users run it: a separate process on a machine of the test's
// own, against the service end of the pipe and the stand-in cloud's vault.
#include <gtest/gtest.h>

#include "cloudsim/fixture/fixture.h"
#include "platform/version/version.h"
#include "tools/aapm/testing/fixture.h"

namespace {

using aapm::tools::testing::AapmWorld;
using aapm::tools::testing::kNobodyUid;
using aapm::tools::testing::RunCases;
using aapm::tools::testing::RunOptions;
using aapm::tools::testing::WorldOptions;

const std::string kUsage =
    "Usage: fennolt [-fhVv] [-T value] [<target>/]<account>\n"
    " -f, --force       ignore any password checkouts and force a password rotate.\n"
    " -h, --help        print this help information and exit.\n"
    " -T, --type=value  type of the target in which the account belongs to. Valid values\n"
    "                   are: system, domain, database.\n"
    " -V, --verbose     print debug information for each operation.\n"
    " -v, --version     print version information and exit.\n";
const std::string kTargetFormat =
    "Please specify target in which the account belongs to in format <target name>/<account "
    "name>\n";

TEST(FennoltTest, CommandLine) {
  winsim::testing::TempMachine machine;
  const RunOptions nobody{kNobodyUid, std::nullopt};
  RunCases(
      "fennolt",
      {
          {{"--help"}, 0, kUsage, ""},
          {{"--version"}, 0, version::GetVersionString("fennolt") + "\n", ""},
          {{}, 7, "", "Error: Expected 1 argument(s) but given 0\n" + kUsage},
          {{"-T", "host", "sa"},
           7,
           "",
           "invalid value \"host\" for --type: must be one of system, domain, database\n" + kUsage},
          // The target's format is told on standard output, then the usage.
          {{"-T", "domain", "sa"}, 7, kTargetFormat, kUsage},
          {{"-T", "domain", "sa"}, 7, kTargetFormat, kUsage, nobody},
          {{"-f", "-T", "database", "db1/"}, 7, kTargetFormat, kUsage},
      });
}

class FennoltVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.AddAccount("acct-sa", "sa", "Old-pw1");
    world_.vault.AddResource("VaultDomain", "corp", "dom-1");
    world_.AddAccount("acct-admin", "admin", "Dom-pw1", "DomainID", "dom-1");
    ASSERT_TRUE(world_.StartServer());
  }
  std::string Password(const std::string& id) { return world_.vault.Account(id)->password; }

  AapmWorld world_{WorldOptions{.enrolled = true, .feature = true, .log_level = "DEBUG"}};
};

TEST_F(FennoltVaultTest, Rotates) {
  RunCases("fennolt",
           {
               {{"sa"}, 0, "", "Rotating password for sa...\nRotated Password for sa\n"},
               {{"-T", "domain", "corp/admin"},
                0,
                "",
                "Rotating password for corp/admin...\nRotated Password for corp/admin\n"},
           });
  EXPECT_NE(Password("acct-sa"), "Old-pw1");
  EXPECT_NE(Password("acct-admin"), "Dom-pw1");
}

TEST_F(FennoltVaultTest, ACheckedOutPasswordIsRotatedOnlyWithForce) {
  auto sa = *world_.vault.Account("acct-sa");
  sa.checked_out = true;
  world_.vault.AddAccount(sa);
  const std::string refused =
      "Failed to rotate password for sa: Failed to rotate password from Marvalen identity "
      "platform: The account is checked out\n";
  RunCases("fennolt", {
                          {{"sa"}, 6, "", "Rotating password for sa...\n" + refused},
                          {{"-V", "sa"},
                           6,
                           "",
                           "Rotating password for sa...\n" + refused +
                               "Verbose: Job ID: \nVerbose: Report URL: \n"},
                      });
  EXPECT_EQ(Password("acct-sa"), "Old-pw1");
  EXPECT_EQ(world_.Log("fennolt.log").find("-f option specified"), std::string::npos);
  RunCases("fennolt",
           {
               {{"-f", "sa"}, 0, "", "Rotating password for sa...\nRotated Password for sa\n"},
           });
  EXPECT_NE(Password("acct-sa"), "Old-pw1");
  EXPECT_NE(world_.Log("fennolt.log")
                .find("-f option specified. Any existing checkouts will be ignored."),
            std::string::npos);
  bool forced = false;
  for (const auto& r : world_.cloud.server->Log()) {
    if (r.path == "/ServerManage/RotatePassword") {
      forced = r.body.find("\"ignorecheckouts\":true") != std::string::npos;
    }
  }
  EXPECT_TRUE(forced);
}

TEST_F(FennoltVaultTest, DetailsHoldingPercentSignsPrintUnchanged) {
  world_.cloud.server->SetFault(
      "/ServerManage/RotatePassword",
      cloudsim::testing::ReplyFault(
          R"({"success":true,"Result":{"Success":false,"JobId":"j-%d","ReportUrl":"https://r.example/?q=%41%s","Reason":"busy 100%"}})"));
  RunCases("fennolt", {
                          {{"-V", "sa"},
                           6,
                           "",
                           "Rotating password for sa...\n"
                           "Failed to rotate password for sa: Failed to rotate password from "
                           "Marvalen identity platform: busy 100%\n"
                           "Verbose: Job ID: j-%d\n"
                           "Verbose: Report URL: https://r.example/?q=%41%s\n"},
                      });
}

TEST_F(FennoltVaultTest, FailuresOfTheService) {
  RunCases("fennolt", {
                          {{"nobody"},
                           6,
                           "",
                           "Rotating password for nobody...\n"
                           "Failed to rotate password for nobody: Account does not exist\n"},
                      });
  EXPECT_EQ(world_.StopServer(), 0);
  RunCases("fennolt", {
                          {{"sa"},
                           6,
                           "",
                           "Rotating password for sa...\n"
                           "Error in communication with Marvalen client service\n"},
                      });
  EXPECT_EQ(Password("acct-sa"), "Old-pw1");
}

}  // namespace
