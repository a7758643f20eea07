#include "winsim/accounts/accounts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "winsim/core/machine.h"
#include "winsim/core/winerror.h"
#include "winsim/testing/temp_machine.h"

namespace winsim::accounts {
namespace {

using winsim::testing::TempMachine;

NewUser Named(const char* name) {
  NewUser u;
  u.name = name;
  return u;
}

uint32_t CodeOf(const core::Status& st) {
  return st.ok() ? 0 : st.error().windows_code().value_or(0xFFFFFFFF);
}
template <typename T>
uint32_t CodeOf(const core::Result<T>& r) {
  return r.ok() ? 0 : r.error().windows_code().value_or(0xFFFFFFFF);
}

TEST(AccountsTest, AMachineHasItsBuiltInAccounts) {
  TempMachine machine;
  std::string sid = MachineSid().value();
  EXPECT_EQ(sid.rfind("S-1-5-21-", 0), 0u);
  auto admin = FindUser("administrator");
  ASSERT_TRUE(admin.ok());
  EXPECT_EQ(admin->name, "Administrator");
  EXPECT_EQ(admin->sid, sid + "-500");
  auto guest = FindUser("Guest");
  ASSERT_TRUE(guest.ok());
  EXPECT_EQ(guest->rid, kRidGuest);
  EXPECT_NE(guest->flags & kUfAccountDisable, 0u);
  struct {
    const char* name;
    const char* sid;
  } groups[] = {{"Administrators", "S-1-5-32-544"},
                {"Users", "S-1-5-32-545"},
                {"Guests", "S-1-5-32-546"},
                {"Remote Desktop Users", "S-1-5-32-555"}};
  for (const auto& g : groups) {
    auto found = FindGroup(g.name);
    ASSERT_TRUE(found.ok()) << g.name;
    EXPECT_EQ(found->sid, g.sid);
  }
  EXPECT_EQ(GroupMembers("ADMINISTRATORS").value(), std::vector<std::string>{sid + "-500"});
  EXPECT_EQ(CodeOf(CreateDatabase({})), 0xFFFFFFFFu);  // a machine has one database
  struct stat st {};
  ASSERT_EQ(stat((RootPath() / "accounts/secrets.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((RootPath() / "accounts/accounts.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(AccountsTest, NamesAreOneCaseInsensitiveNameSpace) {
  TempMachine machine;
  auto dave = CreateUser(Named("Dave"));
  ASSERT_TRUE(dave.ok());
  EXPECT_EQ(dave->rid, kFirstUserRid);
  EXPECT_EQ(CodeOf(CreateUser(Named("DAVE"))), static_cast<uint32_t>(NERR_UserExists));
  EXPECT_EQ(CodeOf(CreateUser(Named("users"))), static_cast<uint32_t>(NERR_GroupExists));
  EXPECT_EQ(CodeOf(CreateGroup("dave", "")), static_cast<uint32_t>(NERR_UserExists));
  EXPECT_EQ(CodeOf(CreateGroup("USERS", "")), static_cast<uint32_t>(ERROR_ALIAS_EXISTS));
  for (const char* bad : {"", "a/b", "x*", "...", "twentyone-characters!"}) {
    EXPECT_EQ(CodeOf(CreateUser(Named(bad))), static_cast<uint32_t>(NERR_BadUsername)) << bad;
  }
  EXPECT_EQ(FindUser("dAVE")->name, "Dave");
  EXPECT_EQ(FindUser("ÉMILE").ok(), false);
  ASSERT_TRUE(CreateUser(Named("émile")).ok());
  EXPECT_EQ(FindUser("ÉMILE")->name, "émile");

  auto team = CreateGroup("Team", "people");
  ASSERT_TRUE(team.ok());
  EXPECT_EQ(team->sid, MachineSid().value() + "-1002");
  ASSERT_TRUE(AddMember("team", dave->sid).ok());
  EXPECT_EQ(CodeOf(AddMember("Team", dave->sid)), static_cast<uint32_t>(ERROR_MEMBER_IN_ALIAS));
  ASSERT_TRUE(AddMember("Users", dave->sid).ok());
  auto groups = GroupsOfMember(dave->sid).value();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].name, "Team");
  EXPECT_EQ(groups[1].name, "Users");
  EXPECT_EQ(CodeOf(AddMember("Nope", dave->sid)), static_cast<uint32_t>(ERROR_NO_SUCH_ALIAS));
  EXPECT_EQ(CodeOf(AddMember("Team", "not a sid")), static_cast<uint32_t>(ERROR_INVALID_MEMBER));
  ASSERT_TRUE(RemoveMember("team", dave->sid).ok());
  EXPECT_EQ(CodeOf(RemoveMember("team", dave->sid)),
            static_cast<uint32_t>(ERROR_MEMBER_NOT_IN_ALIAS));
  EXPECT_EQ(LookupName("TEAM")->kind, AccountKind::kGroup);
  EXPECT_EQ(LookupSid(dave->sid)->name, "Dave");

  ASSERT_TRUE(DeleteUser("dave").ok());
  EXPECT_TRUE(GroupsOfMember(dave->sid).value().empty());
  EXPECT_EQ(CodeOf(FindUser("Dave")), static_cast<uint32_t>(NERR_UserNotFound));

  // Every script's case pairs, as Windows' case table has them: ÿ and Ÿ, not Ÿ and Ź.
  ASSERT_TRUE(CreateUser(Named("ÿves")).ok());
  EXPECT_EQ(FindUser("ŸVES")->name, "ÿves");
  EXPECT_EQ(FindUser("Źves").ok(), false);
  ASSERT_TRUE(CreateUser(Named("nguyễn")).ok());
  EXPECT_EQ(FindUser("NGUYỄN")->name, "nguyễn");
}

TEST(AccountsTest, UidsBindToOneAccountEach) {
  TempMachine machine;
  ASSERT_TRUE(CreateUser(Named("erin")).ok());
  ASSERT_TRUE(CreateUser(Named("frank")).ok());
  EXPECT_EQ(CodeOf(BindUid("erin", 0)), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(BindUid("erin", 30000).ok());
  EXPECT_EQ(CodeOf(BindUid("frank", 30000)), static_cast<uint32_t>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(FindUserByUid(30000)->name, "erin");
  ASSERT_TRUE(BindUid("erin", std::nullopt).ok());
  EXPECT_FALSE(FindUserByUid(30000).ok());
  ASSERT_TRUE(BindUid("frank", 30000).ok());
}

TEST(AccountsTest, PasswordsAreKeptOnlyAsSaltedHashes) {
  TempMachine machine;
  ASSERT_TRUE(CreateUser(Named("gina")).ok());
  ASSERT_TRUE(CreateUser(Named("hank")).ok());
  const std::string secret = "Canary-Password-4711!";
  ASSERT_TRUE(SetPassword("gina", secret).ok());
  ASSERT_TRUE(SetPassword("hank", secret).ok());
  EXPECT_TRUE(CheckPassword("GINA", secret).value());
  EXPECT_FALSE(CheckPassword("gina", "canary-password-4711!").value());
  EXPECT_FALSE(CheckPassword("gina", "").value());
  EXPECT_FALSE(CheckPassword("Administrator", secret).value());  // none set
  EXPECT_FALSE(CheckPassword("nobody-here", secret).ok());
  for (const auto& entry : std::filesystem::directory_iterator(RootPath() / "accounts")) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find("Canary"), std::string::npos) << entry.path();
  }
  int status = winsim::testing::RunAsUid(winsim::testing::kNobodyUid, [] {
    // Nobody but root reads the hash store.
    return CheckPassword("gina", "x").ok() ? 1 : 0;
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(SetPassword("gina", "another").ok());
  EXPECT_FALSE(CheckPassword("gina", secret).value());
  EXPECT_TRUE(CheckPassword("hank", secret).value());
}

}  // namespace
}  // namespace winsim::accounts
