// Local account provisioning: name picking, setup, ownership, groups and the name record.
#include "agent/logon/local_users.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "agent/logon/logon_handler.h"
#include "agent/logon/names.h"
#include "agent/logon/testing/logon_fixture.h"
#include "agent/logonpipe/testing/replies.h"
#include "agent/logonpipe/wire.h"
#include "platform/osapi/osapi.h"
#include "settings/store.h"
#include "winsim/accounts/accounts.h"

namespace agent {
namespace {

using testing::LogonFixture;
using testing::PasswordUser;
using testing::Reply;

constexpr uint32_t kOnlineFlags = 0x10241;   // script, normal, never expires, cannot change
constexpr uint32_t kOfflineFlags = 0x10201;  // the same, the user may change it

// An account that belongs to someone else (owned by `owner`, or by nobody when empty).
void Occupy(const std::string& name, const std::string& owner = "") {
  ASSERT_TRUE(osapi::UserAdd(name, "", "Occupied-Pw-1!").ok()) << name;
  if (!owner.empty()) markUserOurs(name, owner);
}

// The raw JSON text a setting holds, or "absent".
std::string Stored(const std::string& name) {
  auto data = settings::ReadSettingData(name, false);
  if (!data.ok() || !*data) return "absent";
  return **data;
}

// The account's local groups, sorted.
std::vector<std::string> Groups(const std::string& name) {
  auto groups = osapi::GetUserLocalGroups(name).value_or(std::vector<std::string>{"?"});
  std::sort(groups.begin(), groups.end());
  return groups;
}

class LocalUsersTest : public ::testing::Test {
 protected:
  rest::CloudClient& Client() {
    if (!clients_) {
      auto c = f_.Clients();
      EXPECT_TRUE(c.ok()) << c.error().text();
      clients_ = *c;
    }
    return *clients_->cloudClient;
  }
  // The account work of a logon.
  core::Result<LocalAccount> LogOn(const std::string& cloud_user, bool offline = false) {
    return provisionLocalUser(cloud_user, "Display " + cloud_user,
                              osapi::GenerateRandomPassword(32), offline, &Client());
  }

  LogonFixture f_;
  std::optional<ConnectionClients> clients_;
};

TEST_F(LocalUsersTest, AFreeNameIsTheDefaultAndLeavesNoRecord) {
  f_.AddCloudUser(PasswordUser("alice@example.com", "A", "x"));
  EXPECT_EQ(getLocalUsername("alice@example.com"), "");
  auto account = LogOn("alice@example.com");
  ASSERT_TRUE(account.ok()) << account.error().text();
  EXPECT_EQ(account->Name, "alice");
  EXPECT_EQ(Stored("user-ours-alice"), "\"alice@example.com\"");
  EXPECT_EQ(Stored("localuser-map-alice@example.com"), "absent");
  auto user = winsim::accounts::FindUser("alice");
  ASSERT_TRUE(user.ok());
  EXPECT_EQ(user->flags, kOnlineFlags);
  EXPECT_EQ(user->full_name, "Display alice@example.com");
  EXPECT_EQ(Groups("alice"), (std::vector<std::string>{"Remote Desktop Users", "Users"}));
  // The next logon finds its own account: the same name, a new password.
  std::string first = account->Password;
  auto again = LogOn("alice@example.com");
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(again->Name, "alice");
  EXPECT_NE(again->Password, first);
  EXPECT_TRUE(winsim::accounts::CheckPassword("alice", again->Password).value_or(false));
  EXPECT_FALSE(winsim::accounts::CheckPassword("alice", first).value_or(true));
}

TEST_F(LocalUsersTest, ATakenNameGivesTheNextFormInTurnAndIsRecorded) {
  f_.AddCloudUser(PasswordUser("alice@example.com", "A", "x"));
  Occupy("alice", "alice@other.example");
  const char* taken[] = {"alice.example", "alice.example.com", "alice.example.com.2",
                         "alice.example.com.3"};
  for (size_t i = 0; i < std::size(taken); ++i) {
    EXPECT_EQ(getLocalUsername("alice@example.com"), taken[i]);
    Occupy(taken[i], "someone@else");
  }
  // A long domain: the numbered forms keep 18 bytes and add ".N".
  EXPECT_EQ(getLocalUsername("alice@example.com"), "alice.example.com.4");
  Occupy("bob", "bob@x");
  // The first two forms cut to the same 20 bytes here.
  EXPECT_EQ(getLocalUsername("bob@averyverylongdomain.example"), "bob.averyverylongdom");
  Occupy("bob.averyverylongdom");
  EXPECT_EQ(getLocalUsername("bob@averyverylongdomain.example"), "bob.averyverylongd.2");
  // No "@" or more than one: nothing else to try.
  Occupy("carol", "carol@x");
  EXPECT_EQ(getLocalUsername("carol"), "");
  EXPECT_EQ(getLocalUsername("carol@a@b"), "");

  // The logon records what it picked, and the record wins next time.
  auto account = LogOn("alice@example.com");
  ASSERT_TRUE(account.ok()) << account.error().text();
  EXPECT_EQ(account->Name, "alice.example.com.4");
  EXPECT_EQ(Stored("localuser-map-alice@example.com"), "\"alice.example.com.4\"");
  EXPECT_EQ(Stored("user-ours-alice.example.com.4"), "\"alice@example.com\"");
  EXPECT_EQ(getLocalUsername("ALICE@example.com"), "alice.example.com.4");
  EXPECT_NE(f_.Log().find("Get localuser hint alice.example.com.4 for ALICE@example.com"),
            std::string::npos);
}

TEST_F(LocalUsersTest, LongNamesAreCutOnACharacterBoundary) {
  const std::string name25 = "abcdefghijklmnopqrstuvwxy";
  f_.AddCloudUser(PasswordUser(name25 + "@example.com", "A", "x"));
  EXPECT_EQ(getLocalUsername(name25 + "@example.com"), "abcdefghijklmnopqrst");
  auto account = LogOn(name25 + "@example.com");
  ASSERT_TRUE(account.ok()) << account.error().text();
  EXPECT_EQ(account->Name, "abcdefghijklmnopqrst");
  // The cut name is given again once the account is its own, so the setup finds it.
  EXPECT_EQ(getLocalUsername(name25 + "@example.com"), "abcdefghijklmnopqrst");
  ASSERT_TRUE(LogOn(name25 + "@example.com").ok());
  // Twenty bytes would split the "é" (two bytes at 19 and 20).
  EXPECT_EQ(CutUtf8("abcdefghijklmnopqrséz", 20), "abcdefghijklmnopqrs");
  EXPECT_EQ(CutUtf8("abc", 20), "abc");
}

TEST_F(LocalUsersTest, AnAccountNotOwnedIsRefusedUnlessClobbered) {
  // A cloud name without a domain has no other form to fall back to.
  f_.AddCloudUser(PasswordUser("carol", "C", "x"));
  Occupy("carol");
  EXPECT_EQ(getLocalUsername("carol"), "");
  auto refused = LogOn("carol");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(),
            "User carol already exists and is not owned by the agent. Please contact "
            "administrator");
  EXPECT_EQ(Stored("user-ours-carol"), "absent");
  EXPECT_TRUE(winsim::accounts::CheckPassword("carol", "Occupied-Pw-1!").value_or(false));

  ASSERT_TRUE(settings::SetSetting("ClobberLocalUsers", false, true).ok());
  auto taken = LogOn("carol");
  ASSERT_TRUE(taken.ok()) << taken.error().text();
  EXPECT_TRUE(winsim::accounts::CheckPassword("carol", taken->Password).value_or(false));
  EXPECT_EQ(Stored("user-ours-carol"), "\"carol\"");
}

TEST_F(LocalUsersTest, GroupsFollowTheCloudAndTheMandatoryList) {
  auto alice = PasswordUser("alice@example.com", "A", "x");
  alice.local_groups = {"Backup Operators", "Guests"};
  f_.AddCloudUser(alice);
  ASSERT_TRUE(osapi::GroupAdd("Backup Operators", "").ok());
  ASSERT_TRUE(LogOn("alice@example.com").ok());
  EXPECT_EQ(Groups("alice"), (std::vector<std::string>{"Backup Operators", "Guests",
                                                       "Remote Desktop Users", "Users"}));

  // A wanted group lost since is given back; the mandatory list adds Administrators, and a
  // group that exists only once it may be created.
  ASSERT_TRUE(settings::SetSetting("MandatoryLocalGroups", false,
                                   std::vector<std::string>{"Administrators", "Cloud Ops"})
                  .ok());
  ASSERT_TRUE(osapi::RemoveGroupMembership("alice", "Users").ok());
  ASSERT_TRUE(LogOn("alice@example.com").ok());
  EXPECT_EQ(Groups("alice"), (std::vector<std::string>{"Administrators", "Backup Operators",
                                                       "Guests", "Remote Desktop Users", "Users"}));
  EXPECT_NE(f_.Log().find("Group 'Cloud Ops' does not exist - skipping"), std::string::npos);
  ASSERT_TRUE(settings::SetSetting("CreateGroups", false, true).ok());
  ASSERT_TRUE(LogOn("alice@example.com").ok());
  EXPECT_TRUE(osapi::GroupExists("Cloud Ops").value_or(false));
  EXPECT_EQ(Groups("alice").at(2), "Cloud Ops");
}

TEST_F(LocalUsersTest, APresentGroupTheCloudNoLongerListsIsLeft) {
  auto bob = PasswordUser("bob@example.com", "B", "x");
  f_.AddCloudUser(bob);
  ASSERT_TRUE(LogOn("bob@example.com").ok());
  ASSERT_TRUE(osapi::AddGroupMembership("bob", "Guests").ok());
  ASSERT_TRUE(LogOn("bob@example.com").ok());
  EXPECT_EQ(Groups("bob"), (std::vector<std::string>{"Remote Desktop Users", "Users"}));
}

TEST_F(LocalUsersTest, OfflineSetsTheMarkButNoFlagOrGroups) {
  auto account = LogOn("dave@example.com", /*offline=*/true);
  ASSERT_TRUE(account.ok()) << account.error().text();
  EXPECT_EQ(winsim::accounts::FindUser("dave")->flags, kOfflineFlags);
  EXPECT_EQ(Stored("user-ours-dave"), "\"dave@example.com\"");
  EXPECT_EQ(Groups("dave"), (std::vector<std::string>{"Remote Desktop Users", "Users"}));
}

TEST_F(LocalUsersTest, RepeatedOfflineLogonsKeepOneAccount) {
  for (int i = 0; i < 3; i++) {
    auto account = LogOn("erin@example.com", /*offline=*/true);
    ASSERT_TRUE(account.ok()) << "logon " << i << ": " << account.error().text();
    EXPECT_EQ(account->Name, "erin") << "logon " << i;
  }
  EXPECT_FALSE(osapi::UserExists("erin.example").value_or(true));
  EXPECT_EQ(Stored("localuser-map-erin@example.com"), "absent");
}

TEST_F(LocalUsersTest, TwoFirstLogonsOfOneUserAtOnceBothSucceed) {
  f_.AddCloudUser(PasswordUser("alice@example.com", "A", "x"));
  Client();
  auto logon = [this] { return LogOn("alice@example.com"); };
  auto a = std::async(std::launch::async, logon);
  auto b = std::async(std::launch::async, logon);
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra.ok()) << ra.error().text();
  ASSERT_TRUE(rb.ok()) << rb.error().text();
  EXPECT_EQ(ra->Name, "alice");
  EXPECT_EQ(rb->Name, "alice");
  // One of the two passwords is the account's: the one set last.
  EXPECT_NE(winsim::accounts::CheckPassword("alice", ra->Password).value_or(false),
            winsim::accounts::CheckPassword("alice", rb->Password).value_or(false));
}

TEST(NamesTest, LowerNameAndTheComputersOwnNames) {
  EXPECT_EQ(LowerName("Alice@Example.COM"), "alice@example.com");
  EXPECT_EQ(LowerName("ÀÉÎ-ΣЖ-Ÿ"), "àéî-σж-ÿ");
  ComputerNames names{"workstation-build-017.corp", "workstation-build-017", "WORKSTATION-BUI"};
  EXPECT_TRUE(IsThisComputer(names, "workstation-BUILD-017"));
  EXPECT_TRUE(IsThisComputer(names, "workstation-bui"));
  EXPECT_FALSE(IsThisComputer(names, "workstation-build-017.corp"));
  EXPECT_FALSE(IsThisComputer(names, "CORP"));
  EXPECT_TRUE(HasThisComputerPrefix(names, "WORKSTATION-BUI\\admin"));
  EXPECT_FALSE(HasThisComputerPrefix(names, "admin"));
}

}  // namespace
}  // namespace agent
