// The account-delete tool as its users run it: a separate process on a machine of the test's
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

const std::string kUsage =
    "Usage: quassel [-hsVv] account\n"
    " -h, --help     print this help information and exit.\n"
    " -s, --silent   no confirmation will be asked and account password will not be\n"
    "                displayed.\n"
    " -V, --verbose  print debug information for each operation.\n"
    " -v, --version  print version information and exit.\n";
const std::string kCaution =
    "Caution: Deleting an account means we will no longer know the password. You must make note "
    "of it.\n"
    "Continue to proceed will make the password available and commit the deletion.\n"
    "Do you want to proceed? (y/yes/N) [N]: ";

TEST(QuasselTest, CommandLine) {
  winsim::testing::TempMachine machine;
  RunCases("quassel",
           {
               {{"--help"}, 0, kUsage, ""},
               {{"-h"}, 0, kUsage, "", RunOptions{kNobodyUid, std::nullopt}},
               {{"--version"}, 0, version::GetVersionString("quassel") + "\n", ""},
               {{}, 7, "", "Error: Expected 1 argument(s) but given 0\n" + kUsage},
               {{"-s", "a", "b"}, 7, "", "Error: Expected 1 argument(s) but given 2\n" + kUsage},
               {{"--force", "sa"}, 7, "", "unknown option: --force\n" + kUsage},
           });
}

class QuasselVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.AddAccount("acct-sa", "sa", "Old-pw1");
    world_.AddAccount("acct-pct", "us%s", "Pct-pw1");
    world_.AddAccount("acct-empty", "blank", "");
    ASSERT_TRUE(world_.StartServer());
  }
  bool Exists(const std::string& id) { return world_.vault.Account(id).has_value(); }
  // The vault's calls, in order ("CheckoutPassword", "DeleteAccount").
  std::vector<std::string> VaultCalls() const {
    std::vector<std::string> calls;
    for (const auto& r : world_.cloud.server->Log()) {
      if (r.path.rfind("/ServerManage/", 0) == 0) calls.push_back(r.path.substr(14));
    }
    return calls;
  }

  AapmWorld world_;
};

TEST_F(QuasselVaultTest, SilentDeletesAtOnceAndSaysNothing) {
  RunCases("quassel", {{{"-s", "sa"}, 0, "", ""}});
  EXPECT_FALSE(Exists("acct-sa"));
  EXPECT_EQ(VaultCalls(), (std::vector<std::string>{"DeleteAccount"}));
}

TEST_F(QuasselVaultTest, InteractiveShowsThePasswordBeforeDeleting) {
  RunCases("quassel",
           {
               {{"sa"},
                0,
                kCaution + "Password for sa: Old-pw1\n"
                           "Account deleted. Save the password to avoid account lockout.\n",
                "Getting account password before deletion...\n",
                {0, "y\n"}},
           });
  EXPECT_FALSE(Exists("acct-sa"));
  // Checked out (for five minutes, this computer's account), then deleted.
  EXPECT_EQ(VaultCalls(), (std::vector<std::string>{"CheckoutPassword", "DeleteAccount"}));
  bool five_minutes = false;
  for (const auto& r : world_.cloud.server->Log()) {
    if (r.path == "/ServerManage/CheckoutPassword") {
      five_minutes = r.body.find("\"Lifetime\":5") != std::string::npos;
    }
  }
  EXPECT_TRUE(five_minutes);

  RunCases("quassel",
           {
               {{"-V", "us%s"},
                0,
                kCaution + "Password for us%s: Pct-pw1\n"
                           "Account deleted. Save the password to avoid account lockout.\n",
                "Getting account password before deletion...\n"
                "Verbose: Getting password through ostrel...\n"
                "Verbose: Deleting account through ostrel...\n",
                {0, "YES\n"}},
           });
  EXPECT_FALSE(Exists("acct-pct"));
}

TEST_F(QuasselVaultTest, NothingHappensWithoutAYes) {
  RunCases("quassel", {
                          {{"sa"}, 0, kCaution + "Exit without proceed\n", "", {0, "n\n"}},
                          {{"sa"}, 0, kCaution + "Exit without proceed\n", "", {0, "\n"}},
                          {{"sa"}, 83, kCaution, "EOF\n"},
                      });
  EXPECT_TRUE(Exists("acct-sa"));
  EXPECT_TRUE(VaultCalls().empty());
}

TEST_F(QuasselVaultTest, AFailedCheckOutDeletesNothing) {
  RunCases("quassel", {
                          {{"nobody"},
                           6,
                           kCaution,
                           "Getting account password before deletion...\n"
                           "Failed to get password: Account does not exist\n"
                           "Account does not exist\n",
                           {0, "y\n"}},
                          {{"blank"},
                           6,
                           kCaution,
                           "Getting account password before deletion...\n"
                           "Failed to get password: Empty password not supported\n"
                           "Empty password not supported\n",
                           {0, "y\n"}},
                      });
  EXPECT_TRUE(Exists("acct-empty"));
  for (const std::string& call : VaultCalls()) EXPECT_NE(call, "DeleteAccount");
}

TEST_F(QuasselVaultTest, AnErrorHoldingPercentSignsPrintsUnchanged) {
  world_.cloud.server->SetFault(
      "/ServerManage/CheckoutPassword",
      cloudsim::testing::ReplyFault(
          R"({"success":false,"Message":"locked 100%s %d","Result":null})"));
  RunCases("quassel", {
                          {{"sa"},
                           6,
                           kCaution,
                           "Getting account password before deletion...\n"
                           "Failed to get password: Failed to check out password: locked 100%s "
                           "%d\n"
                           "Failed to check out password: locked 100%s %d\n",
                           {0, "y\n"}},
                      });
  EXPECT_TRUE(Exists("acct-sa"));
}

TEST_F(QuasselVaultTest, FailedDeletionsAndAStoppedService) {
  RunCases("quassel",
           {
               {{"-s", "nobody"}, 6, "", "Failed to delete account: Account does not exist\n"},
           });
  EXPECT_EQ(world_.StopServer(), 0);
  // The session is opened before anything is asked.
  RunCases("quassel",
           {
               {{"sa"}, 6, "", "Error communicating with the Marvalen Client\n", {0, "y\n"}},
               {{"-s", "sa"}, 6, "", "Error communicating with the Marvalen Client\n"},
           });
  EXPECT_TRUE(Exists("acct-sa"));
}

}  // namespace
