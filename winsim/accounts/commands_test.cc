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

}  // namespace
}  // namespace winsim::tool
