#include "winsim/tool/commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iostream>

#include "winsim/accounts/accounts.h"
#include "winsim/testing/temp_machine.h"

namespace winsim::tool {
namespace {

struct Run {
  int code;
  std::string out;
};
Run User(const Args& args) {
  ::testing::internal::CaptureStdout();
  int code = UserCommand(args);
  std::fflush(stdout);
  return {code, ::testing::internal::GetCapturedStdout()};
}

TEST(UserCommandTest, PasswordsFromStandardInputAndGroups) {
  testing::TempMachine machine;
  ASSERT_EQ(User({"add", "alice"}).code, 0);
  auto input = machine.root() / "password.txt";
  std::ofstream(input) << "s3cret-Pass\r\n";
  ASSERT_NE(std::freopen(input.c_str(), "r", stdin), nullptr);
  std::cin.clear();
  ASSERT_EQ(User({"passwd", "alice"}).code, 0);
  EXPECT_TRUE(accounts::CheckPassword("alice", "s3cret-Pass").value_or(false));

  ASSERT_EQ(User({"group", "add", "Cloud", "--comment", "cloud users"}).code, 0);
  EXPECT_EQ(accounts::FindGroup("cloud")->comment, "cloud users");
  ASSERT_EQ(User({"group", "join", "Cloud", "ALICE"}).code, 0);
  EXPECT_EQ(User({"group", "members", "cloud"}).out, "alice\n");
  EXPECT_NE(User({"group", "list"}).out.find("Cloud\n"), std::string::npos);
  ASSERT_EQ(User({"group", "leave", "Cloud", "alice"}).code, 0);
  EXPECT_EQ(User({"group", "members", "Cloud"}).out, "");
  struct Case {
    Args args;
    int code;
  } cases[] = {
      {{"group", "leave", "Cloud", "alice"}, 1},  // not a member
      {{"group", "join", "Nope", "alice"}, 1},
      {{"group", "join", "Cloud", "nobody"}, 1},
      {{"passwd", "nobody"}, 1},
      {{"passwd"}, 2},
      {{"group", "add"}, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(User(c.args).code, c.code) << c.args.back();
}

// Runs `args` with `line` on standard input.
Run UserWithInput(testing::TempMachine& machine, const Args& args, const std::string& line) {
  auto input = machine.root() / "stdin.txt";
  std::ofstream(input) << line << "\n";
  EXPECT_NE(std::freopen(input.c_str(), "r", stdin), nullptr);
  std::cin.clear();
  return User(args);
}

TEST(UserCommandTest, CheckAndShowTellThePasswordAndItsFlags) {
  testing::TempMachine machine;
  ASSERT_EQ(User({"add", "alice"}).code, 0);
  ASSERT_EQ(UserWithInput(machine, {"passwd", "alice"}, "canary-pw-1").code, 0);
  EXPECT_EQ(UserWithInput(machine, {"check", "alice"}, "canary-pw-1").code, 0);
  EXPECT_EQ(UserWithInput(machine, {"check", "alice"}, "canary-pw-2").code, 1);
  EXPECT_EQ(UserWithInput(machine, {"check", "nobody"}, "x").code, 1);
  EXPECT_EQ(User({"check"}).code, 2);

  std::string shown = User({"show", "alice"}).out;
  EXPECT_NE(shown.find("Password expires             Never\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("User may change password     Yes\n"), std::string::npos) << shown;
  ASSERT_TRUE(accounts::SetUserFlags("alice", accounts::kUfScript | accounts::kUfNormalAccount |
                                                  accounts::kUfPasswdCantChange)
                  .ok());
  shown = User({"show", "alice"}).out;
  EXPECT_NE(shown.find("Password expires             By the password policy\n"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("User may change password     No\n"), std::string::npos) << shown;
}

TEST(UserCommandTest, DomainAccountsJoinLocalGroups) {
  InitOptions options;
  options.domain_netbios = "CORP";
  options.domain_fqdn = "corp.example";
  testing::TempMachine machine(options);
  auto added = User({"add", "bob", "--domain"});
  ASSERT_EQ(added.code, 0);
  auto domain = accounts::Domain();
  ASSERT_TRUE(domain.ok() && *domain);
  EXPECT_EQ(added.out, "bob " + (*domain)->sid + "-1000\n");
  EXPECT_EQ(User({"add", "admin2", "--domain", "--rid", "500"}).code, 1);  // the RID is taken
  ASSERT_EQ(User({"group", "add", "Ops", "--domain"}).code, 0);
  ASSERT_EQ(User({"group", "join", "Ops", "CORP\\bob"}).code, 0);
  ASSERT_EQ(User({"group", "join", "Remote Desktop Users", "bob@corp.example"}).code, 0);
  EXPECT_EQ(User({"group", "members", "Remote Desktop Users"}).out, "CORP\\bob\n");
  EXPECT_EQ(User({"group", "members", "Administrators"}).out,
            "Administrator\nCORP\\Domain Admins\n");
  auto groups = accounts::DomainGroupsOfMember((*domain)->sid + "-1000");
  ASSERT_TRUE(groups.ok());
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ((*groups)[0].name, "Domain Users");
  EXPECT_EQ((*groups)[1].name, "Ops");
  // A workgroup machine has no domain to add to.
  testing::TempMachine workgroup;
  EXPECT_EQ(User({"add", "bob", "--domain"}).code, 1);
}

}  // namespace
}  // namespace winsim::tool
