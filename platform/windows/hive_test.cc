#include "platform/windows/hive.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/utf.h"
#include "platform/windows/regkey.h"
#include "winsim/core/machine.h"
#include "winsim/security/security.h"
#include "winsim/testing/temp_machine.h"

namespace windows {
namespace {

using winsim::testing::TempMachine;

constexpr char kAlice[] = "S-1-5-21-7-7-7-1001";
constexpr char kBob[] = "S-1-5-21-7-7-7-1002";
constexpr WCHAR kProfileList[] =
    WSTR("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\");

bool Enabled(const char* privilege) {
  return winsim::TokenHasPrivilegeEnabled(*winsim::ProcessToken(), privilege);
}

void ExpectCounts(int backup, int restore) {
  EXPECT_EQ(RegistryPrivilegeCount("SeBackupPrivilege"), backup);
  EXPECT_EQ(RegistryPrivilegeCount("SeRestorePrivilege"), restore);
  EXPECT_EQ(RegistryPrivilegeCount("SeTakeOwnershipPrivilege"), 0);
}

// A profile-list entry for `sid` at C:\Users\<user>; with `hive`, a hive file there whose
// Software\Test "Who" names the user.
void MakeProfile(const std::string& sid, const std::string& user, bool hive = true) {
  std::string folder = "C:\\Users\\" + user;
  std::filesystem::create_directories(winsim::MapWindowsPath(folder));
  auto entry =
      RegKey::Create(HKEY_LOCAL_MACHINE, kProfileList + core::Utf8ToUtf16(sid), KEY_ALL_ACCESS);
  ASSERT_TRUE(entry.ok());
  ASSERT_TRUE(entry->WriteString(WSTR("ProfileImagePath"), folder).ok());
  if (!hive) return;
  RegistryPrivilegeElevation privileges;
  ASSERT_TRUE(privileges.Gain({"SeBackupPrivilege", "SeRestorePrivilege"}).ok());
  ASSERT_TRUE(winapi::RegLoadKey(winapi::kHKEYLocalMachine, "Seed", folder + "\\NTUSER.DAT").ok());
  {
    auto key = RegKey::Create(HKEY_LOCAL_MACHINE, WSTR("Seed\\Software\\Test"), KEY_ALL_ACCESS);
    ASSERT_TRUE(key.ok());
    ASSERT_TRUE(key->WriteString(WSTR("Who"), user).ok());
  }
  ASSERT_TRUE(winapi::RegUnLoadKey(winapi::kHKEYLocalMachine, "Seed").ok());
}

std::string Who(HKEY root) {
  auto key = RegKey::Open(root, WSTR("Software\\Test"), KEY_READ);
  if (!key.ok()) return "(" + key.error().text() + ")";
  return key->ReadString(WSTR("Who")).value_or("(none)");
}

bool UsersHas(const std::string& sid) {
  return RegKey::Open(HKEY_USERS, core::Utf8ToUtf16(sid), KEY_READ).ok();
}

TEST(UserRegistry, OverlappingLoadsShareThePrivilegesAndGiveThemBack) {
  TempMachine machine;
  MakeProfile(kAlice, "alice");
  MakeProfile(kBob, "bob");
  ExpectCounts(0, 0);
  {
    UserRegistry alice, bob;
    ASSERT_TRUE(alice.Load(kAlice).ok());
    ASSERT_TRUE(bob.Load(kBob).ok());
    ExpectCounts(2, 2);
    EXPECT_TRUE(Enabled("SeBackupPrivilege") && Enabled("SeRestorePrivilege"));
    EXPECT_EQ(alice.normalMaster, nullptr);
    EXPECT_EQ(Who(alice.Key()), "alice");
    EXPECT_EQ(Who(bob.Key()), "bob");

    alice.Dispose();
    alice.Dispose();  // a second Dispose does nothing
    ExpectCounts(1, 1);
    EXPECT_TRUE(Enabled("SeBackupPrivilege") && Enabled("SeRestorePrivilege"));
    EXPECT_FALSE(UsersHas(kAlice));
    EXPECT_EQ(Who(bob.Key()), "bob");
  }  // bob goes with the scope
  ExpectCounts(0, 0);
  EXPECT_FALSE(Enabled("SeBackupPrivilege") || Enabled("SeRestorePrivilege"));
  EXPECT_FALSE(UsersHas(kBob));
}

TEST(UserRegistry, ALoggedOnUsersKeyIsOpenedWithoutPrivileges) {
  TempMachine machine;
  MakeProfile(kAlice, "alice");
  RegistryHiveLoader logon;  // the user's hive, loaded as at logon
  {
    RegistryPrivilegeElevation privileges;
    ASSERT_TRUE(privileges.Gain({"SeBackupPrivilege", "SeRestorePrivilege"}).ok());
    ASSERT_TRUE(logon.Load("C:\\Users\\alice\\NTUSER.DAT", winapi::kHKEYUsers, kAlice).ok());
  }
  UserRegistry alice;
  ASSERT_TRUE(alice.Load(kAlice).ok());
  ExpectCounts(0, 0);
  EXPECT_NE(alice.normalMaster, nullptr);
  EXPECT_EQ(alice.Key(), alice.normalMaster);
  EXPECT_EQ(Who(alice.Key()), "alice");
  alice.Dispose();
  EXPECT_TRUE(UsersHas(kAlice));  // closing the key leaves the logon's hive loaded
}

TEST(UserRegistry, FailedLoadsReleaseWhatTheyTook) {
  TempMachine machine;
  MakeProfile(kAlice, "alice", /*hive=*/false);
  {
    UserRegistry alice;
    auto st = alice.Load(kAlice);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(IsNotFoundError(st.error())) << st.error().text();
    ExpectCounts(1, 1);
    alice.Dispose();
    ExpectCounts(0, 0);
  }
  // No profile entry: not found before any privilege is taken, and no hive at the drive root.
  UserRegistry nobody;
  auto st = nobody.Load(kBob);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(IsNotFoundError(st.error()));
  ExpectCounts(0, 0);
  EXPECT_FALSE(std::filesystem::exists(winsim::MapWindowsPath("C:\\NTUSER.DAT")));
}

TEST(UserRegistry, AnotherAccountCannotLoadHives) {
  TempMachine machine;
  MakeProfile(kAlice, "alice");
  int code = winsim::testing::RunAsUid(winsim::testing::kNobodyUid, [] {
    UserRegistry alice;
    auto st = alice.Load(kAlice);
    if (st.ok()) return 1;
    if (st.error().windows_code() != static_cast<uint32_t>(ERROR_PRIVILEGE_NOT_HELD)) return 2;
    alice.Dispose();
    return RegistryPrivilegeCount("SeBackupPrivilege") == 0 ? 0 : 3;
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(UsersHas(kAlice));
}

TEST(RegistryPrivilegeElevation, CountsOnlyTheTablesNames) {
  TempMachine machine;
  RegistryPrivilegeElevation holder;
  ASSERT_TRUE(holder.Gain({"SeDebugPrivilege", "sebackupprivilege"}).ok());
  EXPECT_TRUE(holder.rights.empty());
  ExpectCounts(0, 0);
  ASSERT_TRUE(holder.Gain({"SeTakeOwnershipPrivilege"}).ok());
  EXPECT_EQ(RegistryPrivilegeCount("SeTakeOwnershipPrivilege"), 1);
  holder.Dispose();
  EXPECT_EQ(RegistryPrivilegeCount("SeTakeOwnershipPrivilege"), 0);
}

TEST(RegistryHiveLoader, RefusesMissingFilesAndOtherRoots) {
  TempMachine machine;
  MakeProfile(kAlice, "alice");
  RegistryPrivilegeElevation privileges;
  ASSERT_TRUE(privileges.Gain({"SeBackupPrivilege", "SeRestorePrivilege"}).ok());
  RegistryHiveLoader loader;
  auto missing = loader.Load("C:\\Users\\alice\\missing.dat", winapi::kHKEYUsers, "X");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotFoundError(missing.error()));
  auto other = loader.Load("C:\\Users\\alice\\NTUSER.DAT", 0x80000001, "X");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().text(), "Not implemented yet!!");
  EXPECT_TRUE(loader.rootName.empty());
  EXPECT_EQ(loader.Master(), nullptr);
}

TEST(FindUserProfilePath, EntriesAsStored) {
  TempMachine machine;
  MakeProfile(kAlice, "alice", /*hive=*/false);
  EXPECT_EQ(FindUserProfilePath(kAlice).value_or("?"), "C:\\Users\\alice");
  EXPECT_EQ(GetHivePathFromSid(kAlice).value_or("?"), "C:\\Users\\alice\\NTUSER.DAT");
  EXPECT_EQ(FindUserProfilePath(kBob).value_or("?"), "");
  auto empty = FindUserProfilePath("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().text(), "Invalid Paramter.");
  // The system's own entry keeps its environment reference unexpanded.
  EXPECT_EQ(FindUserProfilePath("S-1-5-18").value_or("?"),
            "%systemroot%\\system32\\config\\systemprofile");
}

}  // namespace
}  // namespace windows
