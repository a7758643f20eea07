#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/osapi/osapi.h"
#include "winsim/accounts/accounts.h"
#include "winsim/testing/temp_machine.h"

namespace osapi {
namespace {

using winsim::testing::TempMachine;
using Groups = std::vector<std::string>;

std::string ErrorText(const core::Status& st) { return st.ok() ? "(ok)" : st.error().text(); }
template <typename T>
std::string ErrorText(const core::Result<T>& r) {
  return r.ok() ? "(ok)" : r.error().text();
}

TEST(LocalAccounts, ProvisioningSequence) {
  TempMachine machine;
  ASSERT_TRUE(UserAdd("alice", "Alice Liddell", "Pa55-word").ok());
  EXPECT_TRUE(UserExists("ALICE").value_or(false));
  EXPECT_EQ(winsim::accounts::FindUser("alice")->full_name, "Alice Liddell");
  EXPECT_TRUE(winsim::accounts::CheckPassword("alice", "Pa55-word").value_or(false));
  EXPECT_EQ(GetUserLocalGroups("alice").value_or(Groups{"?"}),
            (Groups{"Remote Desktop Users", "Users"}));

  EXPECT_EQ(userGetFlags("alice").value_or(0), 0x10201u);
  ASSERT_TRUE(TogglerUserPasswordCantChange("alice", true).ok());
  EXPECT_EQ(userGetFlags("alice").value_or(0), 0x10241u);
  ASSERT_TRUE(TogglerUserPasswordCantChange("alice", true).ok());  // set stays set
  EXPECT_EQ(userGetFlags("alice").value_or(0), 0x10241u);
  ASSERT_TRUE(TogglerUserPasswordCantChange("alice", false).ok());
  EXPECT_EQ(userGetFlags("alice").value_or(0), 0x10201u);

  EXPECT_FALSE(IsLocalUserAdmin("alice").value_or(true));
  ASSERT_TRUE(AddGroupMembership("alice", "Administrators").ok());
  EXPECT_TRUE(IsLocalUserAdmin("alice").value_or(false));
  EXPECT_EQ(GetUserLocalGroups("alice").value_or(Groups{}),
            (Groups{"Remote Desktop Users", "Users", "Administrators"}));
  ASSERT_TRUE(RemoveGroupMembership("alice", "administrators").ok());
  EXPECT_FALSE(IsLocalUserAdmin("alice").value_or(true));

  EXPECT_FALSE(GroupExists("Cloud Users").value_or(true));
  ASSERT_TRUE(GroupAdd("Cloud Users", "made for the cloud").ok());
  EXPECT_TRUE(GroupExists("cloud users").value_or(false));
  ASSERT_TRUE(AddGroupMembership("alice", "Cloud Users").ok());
  EXPECT_EQ(GetUserLocalGroups("alice").value_or(Groups{}),
            (Groups{"Remote Desktop Users", "Users", "Cloud Users"}));

  ASSERT_TRUE(ChangePassword("alice", "n3w-Password").ok());
  EXPECT_TRUE(winsim::accounts::CheckPassword("alice", "n3w-Password").value_or(false));
  EXPECT_FALSE(UserExists("bob").value_or(true));
  EXPECT_TRUE(UserExists("bob").ok());
}

TEST(LocalAccounts, FailuresGiveTheirMessages) {
  TempMachine machine;
  ASSERT_TRUE(UserAdd("alice", "", "pw").ok());
  const std::string nul_name("a\0b", 3);
  struct Case {
    const char* what;
    std::string got, want;
  } cases[] = {
      {"existing user", ErrorText(UserAdd("ALICE", "", "pw")), "Unable to add user ALICE: 2224 0"},
      {"21 characters", ErrorText(UserAdd("abcdefghijklmnopqrstu", "", "pw")),
       "Unable to add user abcdefghijklmnopqrstu: 2202 0"},
      {"NUL in a user name", ErrorText(UserAdd(nul_name, "", "pw")),
       "Unable to encode username '" + nul_name + "' to UTF16"},
      {"NUL in a password", ErrorText(UserAdd("bob", "", std::string("p\0w", 3))),
       "Unable to encode password to UTF16"},
      {"NUL in a full name", ErrorText(userUpdateFullname("alice", nul_name)),
       "Unable to encode full name '" + nul_name + "' to UTF16"},
      {"NUL in a group", ErrorText(AddGroupMembership("alice", nul_name)),
       "Unable to encode group '" + nul_name + "' to UTF16"},
      {"NUL in a group to leave", ErrorText(RemoveGroupMembership("alice", nul_name)),
       "Unable to encode groupname '" + nul_name + "' to UTF16"},
      {"NUL in a comment", ErrorText(GroupAdd("G", nul_name)),
       "Unable to encode comment '" + nul_name + "' to UTF16"},
      {"NUL in the admin test", ErrorText(IsLocalUserAdmin(nul_name)),
       "Unable to encode username to UTF16"},
      {"join a missing group", ErrorText(AddGroupMembership("alice", "Nope")),
       "Unable to add user 'alice' to group 'Nope': Return Code => 2220"},
      {"join twice", ErrorText(AddGroupMembership("alice", "Users")),
       "Unable to add user 'alice' to group 'Users': Return Code => 1378"},
      {"leave a group not joined", ErrorText(RemoveGroupMembership("alice", "Guests")),
       "Unable to remove user 'alice' from group 'Guests': Return Code => 1377"},
      {"password of a missing user", ErrorText(ChangePassword("nobody", "x")),
       "Unable to change password for user 'nobody': Return Code => 2221 Error Code => 0"},
      {"groups of a missing user", ErrorText(GetUserLocalGroups("nobody")),
       "Unable to get groups for user nobody: 2221"},
      {"flags of a missing user", ErrorText(userGetFlags("nobody")),
       "NetUserGetInfo failed: The user name could not be found."},
      {"admin test of a missing user", ErrorText(IsLocalUserAdmin("nobody")),
       "Unable to get data structure."},
      {"group that exists", ErrorText(GroupAdd("Users", "")),
       "Unable to create group Users: 1379 0"},
      {"group named like a user", ErrorText(GroupAdd("alice", "")),
       "Unable to create group alice: 2224 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Nothing was made by the calls that failed.
  EXPECT_FALSE(UserExists("bob").value_or(true));
  EXPECT_FALSE(GroupExists("G").value_or(true));
}

TEST(LocalAccounts, OtherFailuresOfTheTestsCarryTheStatusText) {
  TempMachine machine;
  // Without an account database every call fails with the system's "file not found".
  std::filesystem::remove(machine.root() / "accounts" / "accounts.db");
  EXPECT_EQ(ErrorText(UserExists("alice")),
            "NetUserGetInfo failed: 2 => The system cannot find the file specified.");
  EXPECT_EQ(ErrorText(GroupExists("Users")),
            "NetLocalGroupGetInfo failed: 2 => The system cannot find the file specified.");
  EXPECT_EQ(ErrorText(userGetFlags("alice")),
            "NetUserGetInfo failed: The system cannot find the file specified.");
}

TEST(LocalAccounts, GroupJoinsOfUserAdd) {
  {
    TempMachine machine;  // no "Remote Desktop Users": ignored
    ASSERT_TRUE(winsim::accounts::DeleteGroup("Remote Desktop Users").ok());
    ASSERT_TRUE(UserAdd("alice", "A", "pw").ok());
    EXPECT_EQ(GetUserLocalGroups("alice").value_or(Groups{}), Groups{"Users"});
  }
  TempMachine machine;  // no "Users": the join's error, and the account stays
  ASSERT_TRUE(winsim::accounts::DeleteGroup("Users").ok());
  EXPECT_EQ(ErrorText(UserAdd("alice", "A", "pw")),
            "Unable to add user 'alice' to group 'Users': Return Code => 2220");
  EXPECT_TRUE(UserExists("alice").value_or(false));
  EXPECT_EQ(GetUserLocalGroups("alice").value_or(Groups{}), Groups{"Remote Desktop Users"});
}

TEST(LocalAccounts, AnotherAccountIsRefusedAndNoMessageHoldsThePassword) {
  TempMachine machine;
  const std::string canary = "Canary-91d7-Password";
  ASSERT_TRUE(UserAdd("alice", "", canary).ok());
  EXPECT_EQ(ErrorText(UserAdd("alice", "", canary)).find(canary), std::string::npos);
  EXPECT_EQ(ErrorText(ChangePassword("nobody", canary)).find(canary), std::string::npos);
  int code = winsim::testing::RunAsUid(winsim::testing::kNobodyUid, [&] {
    if (ErrorText(UserAdd("mallory", "", canary)) != "Unable to add user mallory: 5 0") return 1;
    if (ErrorText(AddGroupMembership("alice", "Administrators")) !=
        "Unable to add user 'alice' to group 'Administrators': Return Code => 5") {
      return 2;
    }
    if (ChangePassword("alice", "x").error().windows_code() != 5u) return 3;
    // Reading stays open.
    return UserExists("alice").value_or(false) ? 0 : 4;
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(IsLocalUserAdmin("alice").value_or(true));
}

TEST(RandomPassword, DrawsOnlyFromTheAlphabetWithoutBias) {
  std::string password = GenerateRandomPassword(32);
  ASSERT_EQ(password.size(), 32u);
  for (char c : password) EXPECT_NE(kPasswordAlphabet.find(c), std::string_view::npos) << c;
  EXPECT_EQ(kPasswordAlphabet.size(), 88u);
  EXPECT_EQ(GenerateRandomPassword(0), "");

  // Bytes of 176 and above are skipped, the rest taken modulo 88; a used-up buffer is refilled.
  std::vector<std::vector<uint8_t>> fills = {{176, 255, 200, 180, 177}, {0, 87, 88, 175, 1}};
  std::vector<size_t> asked;
  size_t next = 0;
  auto scripted = [&](uint8_t* out, size_t n) -> core::Status {
    asked.push_back(n);
    const auto& fill = fills[next++ % fills.size()];
    for (size_t i = 0; i < n; ++i) out[i] = fill[i % fill.size()];
    return core::Ok();
  };
  EXPECT_EQ(GenerateRandomPasswordFrom(scripted, 4).value_or("?"), "A~A~");
  EXPECT_EQ(asked, (std::vector<size_t>{5, 5}));
  for (int n : {1, 2, 3, 32}) {
    asked.clear();
    next = 1;
    ASSERT_EQ(GenerateRandomPasswordFrom(scripted, n).value_or("").size(), static_cast<size_t>(n));
    EXPECT_EQ(asked.front(), static_cast<size_t>(n + n / 4)) << n;
  }
  // Every character can come out.
  size_t counter = 0;
  auto counting = [&](uint8_t* out, size_t n) -> core::Status {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(counter++ % 256);
    return core::Ok();
  };
  std::string all = GenerateRandomPasswordFrom(counting, 176).value_or("");
  EXPECT_EQ(std::set<char>(all.begin(), all.end()).size(), 88u);
  auto failing = [](uint8_t*, size_t) -> core::Status { return core::Error("no entropy"); };
  EXPECT_FALSE(GenerateRandomPasswordFrom(failing, 32).ok());
}

TEST(UserNames, CompareWithoutCaseAndConvertFromUtf16) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Alice", "ALICE", true},
      {"alice", "alicf", false},
      {"\xC3\x89"
       "cole",
       "\xC3\xA9"
       "COLE",
       true},  // É / é
      {"Stra\xC3\x9F"
       "e",
       "STRASSE", false},                      // no folding that changes the length
      {"\xCE\xA9mega", "\xCF\x89MEGA", true},  // Ω / ω
      {"alice", "alice ", false},
      // Every script's simple case pairs, not only the common ones.
      {"nguy\u1EC5n", "NGUY\u1EC4N", true},
      {"\u00FF", "\u0178", true},   // ÿ / Ÿ
      {"\u0178", "\u0179", false},  // Ÿ / Ź
      {"\u00B5", "\u03BC", true},   // micro sign / mu
      {"\u03C2", "\u03C3", true},   // final sigma / sigma
      {"\uFF41", "\uFF21", true},   // fullwidth a / A
      {"\u212A", "k", true},        // Kelvin sign / k
      {"\u01C6", "\u01C4", true},   // ǆ / Ǆ
  };
  for (const auto& c : cases) EXPECT_EQ(IsSameUsername(c.a, c.b), c.same) << c.a << " " << c.b;

  WString long_name(5000, WSTR('x'));
  EXPECT_EQ(UTF16toString(long_name.c_str()).size(), 4096u);
  const WCHAR lone[] = {WSTR('a'), 0xD800, WSTR('b'), 0};
  EXPECT_EQ(UTF16toString(lone),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace osapi
