// The account-set tool as its users run it: a separate process on a machine of the test's own,
// against the service end of the pipe and the stand-in cloud's vault.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/version/version.h"
#include "tools/aapm/testing/fixture.h"

namespace {

using aapm::tools::testing::AapmWorld;
using aapm::tools::testing::kNobodyUid;
using aapm::tools::testing::RunCases;
using aapm::tools::testing::RunOptions;
using aapm::tools::testing::RunTool;
using aapm::tools::testing::ToolCase;
using winsim::testing::ProgramResult;

const std::string kUsage =
    "Usage: pellwick [-hPVv] [--stdin] [-a <name>|user:<name>|role:<name>] [-d <description>] "
    "[-m <true|false>] [--password <password>] "
    "[-p [user:|role:]<name>:<right>[,<right2>,...,<rightN>]] "
    "[-w <enable|disable|default>] [-x <true|false>] <account>\n"
    " -a, --approver=<name>|user:<name>|role:<name>\n"
    "                                  set approver of the account when enabling workflow.\n"
    " -d, --description=<description>  set account description.\n"
    " -h, --help                       print this help information and exit.\n"
    " -m, --managed=<true|false>       set account password to be managed.\n"
    " -P, --nopassword                 do not require password input. This is used to update "
    "the\n"
    "                                  account settings without updating the stored password.\n"
    "     --password=<password>        set account password.\n"
    " -p, --permission=[user:|role:]<name>:<right>[,<right2>,...,<rightN>]\n"
    "                                  set account permissions.\n"
    "     --stdin                      read user password from stdin instead of interactive "
    "prompt.\n"
    " -V, --verbose                    print debug information for each operation.\n"
    " -v, --version                    print version information and exit.\n"
    " -w, --workflow=<enable|disable|default>\n"
    "                                  set whether account workflow is enabled.\n"
    " -x, --useproxy=<true|false>      set account to use proxy account.\n";

const std::string kVaulted = "Account svc has been successfully vaulted\n";

// Every check of the command line ends with 7 before any check of rights, so an account that
// is not an administrator gets the same answers.
TEST(PellwickTest, CommandLine) {
  winsim::testing::TempMachine machine;
  const RunOptions nobody{kNobodyUid, std::nullopt};
  auto usage_error = [](const std::string& message) { return message + "\n" + kUsage; };
  RunCases(
      "pellwick",
      {
          {{"--help"}, 0, kUsage, ""},
          {{"-h"}, 0, kUsage, "", nobody},
          {{"--version"}, 0, version::GetVersionString("pellwick") + "\n", ""},
          {{}, 7, "", usage_error("Error: Expected 1 argument(s) but given 0")},
          {{"a", "b"}, 7, "", usage_error("Error: Expected 1 argument(s) but given 2")},
          {{"-z", "svc"}, 7, "", usage_error("unknown option: -z")},
          {{"svc", "--workflow"}, 7, "", usage_error("Error: Expected 1 argument(s) but given 2")},
          {{"-w", "enable", "svc"},
           7,
           "",
           usage_error("Error: Approver is required to enable workflow.")},
          {{"-w", "enable", "svc"},
           7,
           "",
           usage_error("Error: Approver is required to enable workflow."),
           nobody},
          {{"-a", "bob", "-w", "disable", "svc"},
           7,
           "",
           usage_error("Error: Approver should be specified only when enabling workflow.")},
          {{"-a", "bob", "svc"},
           7,
           "",
           usage_error("Error: Approver should be specified only when enabling workflow.")},
          {{"-a", "user:", "-w", "enable", "svc"},
           7,
           "",
           usage_error("Error: Invalid input value for approver: [user:].")},
          {{"-a", "role:", "-w", "enable", "svc"},
           7,
           "",
           usage_error("Error: Invalid input value for approver: [role:].")},
          {{"-m", "TRUE", "svc"},
           7,
           "",
           usage_error("Error: Invalid input value for managed: [TRUE].")},
          {{"-x", "yes", "svc"},
           7,
           "",
           usage_error("Error: Invalid input value for useproxy: [yes].")},
          {{"-w", "Enable", "svc"},
           7,
           "",
           usage_error("Error: Invalid input value for workflow: [Enable].")},
          // A value holding "%" prints as it is.
          {{"-w", "en%sable%d", "svc"},
           7,
           "",
           usage_error("Error: Invalid input value for workflow: [en%sable%d].")},
          {{""}, 7, "", usage_error("Error: Account name cannot be empty.")},
          // The first message wins.
          {{"-w", "bad", "-m", "bad", ""},
           7,
           "",
           usage_error("Error: Account name cannot be empty.")},
          {{"-w", "bad", "-m", "bad", "svc"},
           7,
           "",
           usage_error("Error: Invalid input value for workflow: [bad].")},
          // Rights joined by a comma without quotes are two permission texts.
          {{"-p", "user:bob:View,Edit", "svc"},
           7,
           "",
           usage_error("Error: Invalid input value for permission: [Edit].")},
          {{"-p", "bob:", "svc"},
           7,
           "",
           usage_error("Error: Invalid input value for permission: [bob:].")},
          {{"-p", "\"user:bob:View", "svc"},
           7,
           "",
           usage_error("parse error on line 1, column 1: extraneous or missing \" in "
                       "quoted-field")},
      });
}

class PellwickVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.AddAccount("acct-svc", "svc", "Old-pw1");
    world_.vault.AddUser("bob@corp", "bob-uuid", "Bob");
    world_.vault.AddRole("DBAs", "role-dbas");
    ASSERT_TRUE(world_.StartServer());
  }

  // The vault's calls, in order ("UpdateAccount", "UpdatePassword", ...).
  std::vector<std::string> VaultCalls() const {
    std::vector<std::string> calls;
    for (const auto& r : world_.cloud.server->Log()) {
      if (r.path.rfind("/ServerManage/", 0) == 0) calls.push_back(r.path.substr(14));
    }
    return calls;
  }

  AapmWorld world_;
};

TEST_F(PellwickVaultTest, ThePasswordFromEachSource) {
  RunCases("pellwick", {
                           {{"--password", "Given-pw2", "svc"}, 64, kVaulted, ""},
                       });
  EXPECT_EQ(world_.vault.Account("acct-svc")->password, "Given-pw2");
  RunCases("pellwick", {
                           {{"--stdin", "svc"}, 64, kVaulted, "", {0, "Piped-pw3\n"}},
                       });
  EXPECT_EQ(world_.vault.Account("acct-svc")->password, "Piped-pw3");
  // A last line without its line end is read as it is; "\r\n" ends a line too.
  RunCases("pellwick", {
                           {{"--stdin", "svc"}, 64, kVaulted, "", {0, "Piped-pw4"}},
                       });
  EXPECT_EQ(world_.vault.Account("acct-svc")->password, "Piped-pw4");
  RunCases("pellwick", {
                           {{"--stdin", "svc"}, 64, kVaulted, "", {0, "Piped-pw5\r\nmore\n"}},
                       });
  EXPECT_EQ(world_.vault.Account("acct-svc")->password, "Piped-pw5");
  // An empty --password asks as if it were not given: here from standard input.
  RunCases("pellwick",
           {
               {{"--password", "", "--stdin", "svc"}, 64, kVaulted, "", {0, "Piped-pw6\n"}},
           });
  EXPECT_EQ(world_.vault.Account("acct-svc")->password, "Piped-pw6");
}

TEST_F(PellwickVaultTest, PasswordsThatCannotBeUsed) {
  const std::string too_long(600, 'x');
  RunCases("pellwick",
           {
               {{"--stdin", "svc"}, 7, "", "Error: Password cannot be empty.\n", {0, "\n"}},
               {{"--stdin", "svc"},
                84,
                "",
                "Error: Failed to read password: Password too long to read from stdin\n",
                {0, too_long + "\n"}},
               {{"--stdin", "svc"},
                84,
                "",
                "Error: Failed to read password: Failed to read password from stdin: EOF\n",
                {0, ""}},
               // A password that is not UTF-8 cannot be sent, and the message shows none of it.
               {{"--password", "pw\xe9zq", "svc"},
                6,
                "",
                "Error: SetAccount failed as Internal Error. Failed to marshal in JSON format: "
                "json: unsupported value: invalid UTF-8 in Password\n"},
               // Without --stdin the entry reads the console; input that is not one ends.
               {{"svc"}, 84, "Password for svc: ", "Error: Failed to read password: EOF\n"},
           });
  EXPECT_EQ(world_.vault.Account("acct-svc")->password, "Old-pw1");
  EXPECT_TRUE(VaultCalls().empty());
}

TEST_F(PellwickVaultTest, NoPasswordWithADescriptionSendsTheSettingsAlone) {
  RunCases("pellwick",
           {
               {{"--nopassword", "--password", "ignored", "-d", "db owner 100%s", "svc"},
                64,
                kVaulted,
                ""},
           });
  auto account = world_.vault.Account("acct-svc");
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(account->password, "Old-pw1");
  EXPECT_EQ(account->last_request["Description"], "db owner 100%s");
  EXPECT_EQ(account->last_request["User"], "svc");
  EXPECT_FALSE(account->last_request.contains("Password"));
  EXPECT_EQ(VaultCalls(), (std::vector<std::string>{"UpdateAccount"}));
}

TEST_F(PellwickVaultTest, WorkflowApproverAndSwitches) {
  RunCases("pellwick",
           {
               {{"-P", "-w", "enable", "-a", "role:DBAs", "-m", "true", "-x", "false", "svc"},
                64,
                kVaulted,
                ""},
           });
  const nlohmann::json sent = world_.vault.Account("acct-svc")->last_request;
  EXPECT_EQ(sent["WorkflowEnabled"], true);
  EXPECT_EQ(sent["IsManaged"], true);
  EXPECT_EQ(sent["UseWheel"], false);
  EXPECT_EQ(nlohmann::json::parse(sent["WorkflowApprover"].get<std::string>())["Name"], "DBAs");
  EXPECT_FALSE(sent.contains("Description"));
}

TEST_F(PellwickVaultTest, PermissionsAndWarnings) {
  // One quoted field: one permission with both rights.
  RunCases("pellwick", {
                           {{"-P", "-p", "\"user:bob@corp:View,Edit\"", "svc"}, 64, kVaulted, ""},
                       });
  nlohmann::json grants = world_.vault.Account("acct-svc")->grants;
  ASSERT_EQ(grants.size(), 1u) << grants.dump();
  EXPECT_EQ(grants[0]["PrincipalId"], "bob-uuid");
  // A principal that cannot be resolved is a warning; the set still succeeds (64).
  const std::string warning =
      "Failed to identify the user or role. Skip setting this permission (Name: [ghost] Type: "
      "[User] Rights: [View])";
  RunCases("pellwick",
           {
               {{"-P", "-p", "user:ghost:View", "svc"}, 64, kVaulted, "Warning: " + warning + "\n"},
           });
  ProgramResult verbose = RunTool("pellwick", {"-V", "-P", "-p", "user:ghost:View", "svc"});
  EXPECT_EQ(verbose.status, 64);
  EXPECT_EQ(verbose.err.rfind("Verbose: Setting account through ostrel...\nWarning: " + warning +
                                  "\nVerbose: Details ",
                              0),
            0u)
      << verbose.err;
}

TEST_F(PellwickVaultTest, FailuresOfTheService) {
  // A new account needs a password.
  RunCases("pellwick", {
                           {{"-P", "fresh"},
                            6,
                            "",
                            "Failed to set account: Password cannot be empty\n"
                            "Error: SetAccount failed as Password cannot be empty\n"},
                       });
  EXPECT_EQ(world_.StopServer(), 0);
  RunCases("pellwick",
           {
               {{"--password", "Given-pw2", "svc"},
                6,
                "",
                "Error: SetAccount failed as Error communicating with the Marvalen Client\n"},
           });
  EXPECT_EQ(world_.vault.Account("acct-svc")->password, "Old-pw1");
}

}  // namespace
