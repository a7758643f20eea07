#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/utf.h"
#include "winsim/accounts/accounts.h"
#include "winsim/core/kernel.h"
#include "winsim/netapi/api.h"
#include "winsim/netapi/profiles.h"
#include "winsim/registry/api.h"
#include "winsim/security/api.h"
#include "winsim/security/security.h"
#include "winsim/testing/temp_machine.h"

namespace winsim {
namespace {

using testing::RunAsUid;
using testing::TempMachine;

NET_API_STATUS AddUser(const char16_t* name, const char16_t* password = u"pw",
                       DWORD flags = UF_SCRIPT | UF_NORMAL_ACCOUNT | UF_DONT_EXPIRE_PASSWD,
                       DWORD priv = USER_PRIV_USER, DWORD* parm_err = nullptr) {
  USER_INFO_1 info{};
  info.usri1_name = const_cast<LPWSTR>(name);
  info.usri1_password = const_cast<LPWSTR>(password);
  info.usri1_priv = priv;
  info.usri1_flags = flags;
  DWORD err = 0;
  NET_API_STATUS st = NetUserAdd(nullptr, 1, reinterpret_cast<LPBYTE>(&info), &err);
  if (parm_err != nullptr) *parm_err = err;
  return st;
}

NET_API_STATUS Members(bool add, const char16_t* group, const std::u16string& member) {
  LOCALGROUP_MEMBERS_INFO_3 m{const_cast<LPWSTR>(member.c_str())};
  auto* buf = reinterpret_cast<LPBYTE>(&m);
  return add ? NetLocalGroupAddMembers(nullptr, group, 3, buf, 1)
             : NetLocalGroupDelMembers(nullptr, group, 3, buf, 1);
}

struct UserView {
  NET_API_STATUS status;
  DWORD flags = 0, priv = 0;
};
UserView GetUser(const char16_t* name) {
  LPBYTE buf = nullptr;
  UserView v{NetUserGetInfo(nullptr, name, 1, &buf)};
  if (buf != nullptr) {
    auto* info = reinterpret_cast<USER_INFO_1*>(buf);
    v.flags = info->usri1_flags;
    v.priv = info->usri1_priv;
    EXPECT_EQ(info->usri1_password, nullptr);
  }
  EXPECT_EQ(NetApiBufferFree(buf), NERR_Success);
  return v;
}

std::vector<std::string> LocalGroups(const std::u16string& user, NET_API_STATUS* status) {
  LPBYTE buf = nullptr;
  DWORD read = 0, total = 0;
  *status =
      NetUserGetLocalGroups(nullptr, user.c_str(), 0, 0, &buf, MAX_PREFERRED_LENGTH, &read, &total);
  std::vector<std::string> names;
  auto* records = reinterpret_cast<LOCALGROUP_USERS_INFO_0*>(buf);
  for (DWORD i = 0; i < read; ++i) names.push_back(core::Utf16ZToUtf8(records[i].lgrui0_name));
  NetApiBufferFree(buf);
  return names;
}

std::u16string Host() {
  WCHAR name[64];
  DWORD n = 64;
  EXPECT_TRUE(GetComputerNameExW(ComputerNamePhysicalDnsHostname, name, &n));
  return std::u16string(name, n);
}

TEST(NetApiTest, UsersAndGroupsWithTheCodesWindowsGives) {
  TempMachine machine;
  ASSERT_EQ(AddUser(u"Alice"), NERR_Success);
  // A new account is in no group, and names are found in any case.
  UserView alice = GetUser(u"ALICE");
  ASSERT_EQ(alice.status, NERR_Success);
  EXPECT_EQ(alice.flags, 0x10201u);
  EXPECT_EQ(alice.priv, static_cast<DWORD>(USER_PRIV_USER));
  NET_API_STATUS st = 0;
  EXPECT_TRUE(LocalGroups(u"alice", &st).empty());
  EXPECT_EQ(st, NERR_Success);

  const std::u16string member = Host() + u"\\alice";
  ASSERT_EQ(Members(true, u"Users", member), NERR_Success);
  ASSERT_EQ(Members(true, u"Administrators", u"alice"), NERR_Success);
  EXPECT_EQ(LocalGroups(member, &st), (std::vector<std::string>{"Users", "Administrators"}));
  EXPECT_EQ(GetUser(u"alice").priv, static_cast<DWORD>(USER_PRIV_ADMIN));
  for (DWORD level : {0u, 3u}) {
    LPBYTE members = nullptr;
    DWORD read = 0, total = 0;
    ASSERT_EQ(NetLocalGroupGetMembers(nullptr, u"administrators", level, &members,
                                      MAX_PREFERRED_LENGTH, &read, &total, nullptr),
              NERR_Success);
    ASSERT_EQ(read, 2u);
    std::vector<std::string> names;
    for (DWORD i = 0; i < read; ++i) {
      if (level == 3) {
        names.push_back(core::Utf16ZToUtf8(
            reinterpret_cast<LOCALGROUP_MEMBERS_INFO_3*>(members)[i].lgrmi3_domainandname));
        continue;
      }
      WCHAR name[64], domain[64];
      DWORD name_chars = 64, domain_chars = 64;
      SID_NAME_USE use{};
      ASSERT_TRUE(LookupAccountSidW(
          nullptr, reinterpret_cast<LOCALGROUP_MEMBERS_INFO_0*>(members)[i].lgrmi0_sid, name,
          &name_chars, domain, &domain_chars, &use));
      names.push_back(core::Utf16ZToUtf8(domain) + "\\" + core::Utf16ZToUtf8(name));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"WINSIM-PC\\Administrator", "WINSIM-PC\\Alice"}));
    EXPECT_EQ(NetApiBufferFree(members), NERR_Success);
  }
  ASSERT_EQ(Members(false, u"Administrators", member), NERR_Success);
  EXPECT_EQ(GetUser(u"alice").priv, static_cast<DWORD>(USER_PRIV_USER));

  USER_INFO_1008 flags{0x10241};
  ASSERT_EQ(NetUserSetInfo(nullptr, u"alice", 1008, reinterpret_cast<LPBYTE>(&flags), nullptr),
            NERR_Success);
  EXPECT_EQ(GetUser(u"alice").flags, 0x10241u);

  LOCALGROUP_INFO_1 group{const_cast<LPWSTR>(u"Cloud Admins"), const_cast<LPWSTR>(u"from cloud")};
  ASSERT_EQ(NetLocalGroupAdd(nullptr, 1, reinterpret_cast<LPBYTE>(&group), nullptr), NERR_Success);
  LPBYTE buf = nullptr;
  ASSERT_EQ(NetLocalGroupGetInfo(nullptr, u"cloud admins", 1, &buf), NERR_Success);
  EXPECT_EQ(core::Utf16ZToUtf8(reinterpret_cast<LOCALGROUP_INFO_1*>(buf)->lgrpi1_comment),
            "from cloud");
  NetApiBufferFree(buf);

  DWORD parm = 0;
  struct Case {
    const char* what;
    NET_API_STATUS got, want;
  } cases[] = {
      {"existing user", AddUser(u"ALICE"), NERR_UserExists},
      {"name of a group", AddUser(u"users"), NERR_GroupExists},
      {"21 characters", AddUser(u"abcdefghijklmnopqrstu"), NERR_BadUsername},
      {"20 characters", AddUser(u"abcdefghijklmnopqrst"), NERR_Success},
      {"privilege other than user", AddUser(u"bob", u"pw", 0x201, USER_PRIV_ADMIN, &parm),
       ERROR_INVALID_PARAMETER},
      {"missing user", GetUser(u"nobody").status, NERR_UserNotFound},
      {"missing group", NetLocalGroupGetInfo(nullptr, u"Nope", 1, &buf), NERR_GroupNotFound},
      {"members of a missing group", Members(true, u"Nope", u"alice"), NERR_GroupNotFound},
      {"missing member", Members(true, u"Users", u"nobody"), ERROR_NO_SUCH_MEMBER},
      {"member of another computer", Members(true, u"Users", u"OTHERPC\\alice"),
       ERROR_NO_SUCH_MEMBER},
      {"a local group as member", Members(true, u"Users", u"Guests"), ERROR_INVALID_MEMBER},
      {"already a member", Members(true, u"Users", u"alice"), ERROR_MEMBER_IN_ALIAS},
      {"not a member", Members(false, u"Guests", u"alice"), ERROR_MEMBER_NOT_IN_ALIAS},
      {"existing group", NetLocalGroupAdd(nullptr, 1, reinterpret_cast<LPBYTE>(&group), nullptr),
       ERROR_ALIAS_EXISTS},
      {"unknown level", NetUserGetInfo(nullptr, u"alice", 4, &buf), ERROR_INVALID_LEVEL},
      {"groups of a missing user", (LocalGroups(u"nobody", &st), st), NERR_UserNotFound},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(parm, static_cast<DWORD>(USER_PRIV_PARMNUM));
  EXPECT_EQ(buf, nullptr);
}

TEST(NetApiTest, ACallerWhoIsNotAnAdministratorReadsButCannotChange) {
  TempMachine machine;
  ASSERT_EQ(AddUser(u"alice"), NERR_Success);
  int code = RunAsUid(testing::kNobodyUid, [] {
    USER_INFO_1008 flags{0x10241};
    USER_INFO_1003 password{const_cast<LPWSTR>(u"new")};
    LOCALGROUP_INFO_1 group{const_cast<LPWSTR>(u"G"), nullptr};
    NET_API_STATUS refused[] = {
        AddUser(u"mallory"),
        NetUserSetInfo(nullptr, u"alice", 1008, reinterpret_cast<LPBYTE>(&flags), nullptr),
        NetUserSetInfo(nullptr, u"alice", 1003, reinterpret_cast<LPBYTE>(&password), nullptr),
        NetLocalGroupAdd(nullptr, 1, reinterpret_cast<LPBYTE>(&group), nullptr),
        Members(true, u"Administrators", u"alice"),
        Members(false, u"Users", u"alice"),
    };
    for (size_t i = 0; i < std::size(refused); ++i) {
      if (refused[i] != ERROR_ACCESS_DENIED) return 10 + static_cast<int>(i);
    }
    if (GetUser(u"alice").status != NERR_Success) return 2;
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(GetUser(u"alice").flags, 0x10201u);
}

TEST(NetApiTest, PasswordsAreKeptOnlyAsHashes) {
  TempMachine machine;
  const std::string canary = "Canary-7f3a9c-Secret";
  std::u16string wide = core::Utf8ToUtf16(canary);
  ASSERT_EQ(AddUser(u"alice", wide.c_str()), NERR_Success);
  EXPECT_TRUE(accounts::CheckPassword("alice", canary).value());
  std::u16string changed = wide + u"2";
  USER_INFO_1003 p{changed.data()};
  ASSERT_EQ(NetUserSetInfo(nullptr, u"alice", 1003, reinterpret_cast<LPBYTE>(&p), nullptr),
            NERR_Success);
  EXPECT_FALSE(accounts::CheckPassword("alice", canary).value());
  EXPECT_TRUE(accounts::CheckPassword("alice", canary + "2").value());
  std::string wide_bytes(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(machine.root())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(canary), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find(wide_bytes), std::string::npos) << entry.path();
  }
}

TEST(NetApiTest, AccountNamesAndSidsMapBothWays) {
  TempMachine machine;
  ASSERT_EQ(AddUser(u"alice"), NERR_Success);
  struct Case {
    const char16_t* name;
    const char* domain;
    SID_NAME_USE use;
  } cases[] = {
      {u"alice", "WINSIM-PC", SidTypeUser},
      {u"winsim-pc\\ALICE", "WINSIM-PC", SidTypeUser},
      {u"BUILTIN\\administrators", "BUILTIN", SidTypeAlias},
      {u"NT AUTHORITY\\SYSTEM", "NT AUTHORITY", SidTypeWellKnownGroup},
  };
  for (const auto& c : cases) {
    DWORD sid_bytes = 0, domain_chars = 0;
    SID_NAME_USE use{};
    ASSERT_FALSE(
        LookupAccountNameW(nullptr, c.name, nullptr, &sid_bytes, nullptr, &domain_chars, &use));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> sid(sid_bytes);
    std::u16string domain(domain_chars, u'\0');
    ASSERT_TRUE(LookupAccountNameW(nullptr, c.name, sid.data(), &sid_bytes, domain.data(),
                                   &domain_chars, &use));
    EXPECT_EQ(core::Utf16ZToUtf8(domain.c_str()), c.domain);
    EXPECT_EQ(use, c.use);
    WCHAR name[64], back_domain[64];
    DWORD name_chars = 64, back_chars = 64;
    ASSERT_TRUE(
        LookupAccountSidW(nullptr, sid.data(), name, &name_chars, back_domain, &back_chars, &use));
    std::u16string full = c.name;
    EXPECT_EQ(accounts::NameKey(core::Utf16ZToUtf8(name)),
              accounts::NameKey(core::Utf16ToUtf8(full.substr(full.find(u'\\') + 1))));
  }
  DWORD sid_bytes = 64, domain_chars = 64;
  BYTE sid[64];
  WCHAR domain[64];
  SID_NAME_USE use{};
  EXPECT_FALSE(
      LookupAccountNameW(nullptr, u"nobody", sid, &sid_bytes, domain, &domain_chars, &use));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));
}

// What LookupAccountNameW gives for `name`: "DOMAIN\\name SID use", or the last error.
std::string LookUp(const std::u16string& name) {
  BYTE sid[68];
  WCHAR domain[64];
  DWORD sid_bytes = sizeof sid, domain_chars = 64;
  SID_NAME_USE use{};
  if (!LookupAccountNameW(nullptr, name.c_str(), sid, &sid_bytes, domain, &domain_chars, &use)) {
    return "error " + std::to_string(GetLastError());
  }
  WCHAR back[64], back_domain[64];
  DWORD back_chars = 64, back_domain_chars = 64;
  SID_NAME_USE back_use{};
  if (!LookupAccountSidW(nullptr, sid, back, &back_chars, back_domain, &back_domain_chars,
                         &back_use) ||
      back_use != use || core::Utf16ZToUtf8(back_domain) != core::Utf16ZToUtf8(domain)) {
    return "no way back";
  }
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "no SID text";
  std::string sid_text = core::Utf16ZToUtf8(text);
  LocalFree(text);
  return core::Utf16ZToUtf8(domain) + "\\" + core::Utf16ZToUtf8(back) + " " + sid_text + " " +
         std::to_string(use);
}

TEST(NetApiTest, AJoinedMachineResolvesItsDomainsAccounts) {
  InitOptions options;
  options.computer = "ws1";
  options.domain_netbios = "CORP";
  options.domain_fqdn = "corp.example";
  TempMachine machine(options);
  ASSERT_EQ(AddUser(u"alice"), NERR_Success);
  ASSERT_TRUE(accounts::CreateDomainUser("bob").ok());
  ASSERT_TRUE(accounts::CreateDomainUser("alice", 1200u).ok());
  const std::string d = (*accounts::Domain())->sid;
  const std::string m = *accounts::MachineSid();
  struct Case {
    const char16_t* name;
    std::string want;
  } cases[] = {
      {u"CORP\\Administrator", "CORP\\Administrator " + d + "-500 1"},
      {u"administrator@CORP.example", "CORP\\Administrator " + d + "-500 1"},
      {u"bob", "CORP\\bob " + d + "-1000 1"},
      {u"corp\\Domain Admins", "CORP\\Domain Admins " + d + "-512 2"},
      // A local account wins for a bare name; the domain's twin needs its domain.
      {u"alice", "WS1\\alice " + m + "-1000 1"},
      {u"CORP\\alice", "CORP\\alice " + d + "-1200 1"},
      {u"Administrator", "WS1\\Administrator " + m + "-500 1"},
      {u"bob@other.example", "error 1332"},
      {u"OTHER\\bob", "error 1332"},
      {u"carol", "error 1332"},
  };
  for (const Case& c : cases) EXPECT_EQ(LookUp(c.name), c.want) << core::Utf16ToUtf8(c.name);
  // A domain user's local groups come through its domain name.
  ASSERT_TRUE(accounts::AddMember("Remote Desktop Users", d + "-1000").ok());
  LPBYTE buffer = nullptr;
  DWORD read = 0, total = 0;
  ASSERT_EQ(NetUserGetLocalGroups(nullptr, u"CORP\\bob", 0, 0, &buffer, MAX_PREFERRED_LENGTH, &read,
                                  &total),
            NERR_Success);
  ASSERT_EQ(read, 1u);
  EXPECT_EQ(core::Utf16ZToUtf8(reinterpret_cast<LOCALGROUP_USERS_INFO_0*>(buffer)[0].lgrui0_name),
            "Remote Desktop Users");
  NetApiBufferFree(buffer);
}

TEST(NetApiTest, JoinStateAndNamesFollowTheMachine) {
  struct Case {
    std::optional<std::string> netbios, fqdn;
    NETSETUP_JOIN_STATUS state;
    const char* name;
    const char* host_fqdn;
  } cases[] = {
      {std::nullopt, std::nullopt, NetSetupWorkgroupName, "WORKGROUP", "ws1"},
      {"CORP", "corp.example.com", NetSetupDomainName, "CORP", "ws1.corp.example.com"},
  };
  for (const auto& c : cases) {
    InitOptions options;
    options.computer = "ws1";
    options.domain_netbios = c.netbios;
    options.domain_fqdn = c.fqdn;
    TempMachine machine(options);
    LPWSTR name = nullptr;
    NETSETUP_JOIN_STATUS state{};
    ASSERT_EQ(NetGetJoinInformation(nullptr, &name, &state), NERR_Success);
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(core::Utf16ZToUtf8(name), c.name);
    EXPECT_EQ(NetApiBufferFree(name), NERR_Success);
    DWORD n = 0;
    ASSERT_FALSE(GetComputerNameExW(ComputerNameDnsFullyQualified, nullptr, &n));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    std::u16string text(n, u'\0');
    ASSERT_TRUE(GetComputerNameExW(ComputerNameDnsFullyQualified, text.data(), &n));
    EXPECT_EQ(core::Utf16ToUtf8(text.substr(0, n)), c.host_fqdn);
    EXPECT_EQ(core::Utf16ZToUtf8(Host().c_str()), "ws1");
  }
  EXPECT_EQ(NetApiBufferFree(reinterpret_cast<void*>(0x1000)), ERROR_INVALID_PARAMETER);
}

TEST(ProfilesTest, AProfileHasItsFolderEntryAndHive) {
  TempMachine machine;
  ASSERT_EQ(AddUser(u"alice"), NERR_Success);
  ASSERT_TRUE(accounts::BindUid("alice", testing::kNobodyUid).ok());
  auto sid = CreateUserProfile("ALICE");
  ASSERT_TRUE(sid.ok()) << sid.error().text();
  EXPECT_EQ(*sid, accounts::FindUser("alice")->sid);
  std::u16string entry =
      u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + core::Utf8ToUtf16(*sid);
  WCHAR path[64];
  DWORD bytes = sizeof path;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, entry.c_str(), u"ProfileImagePath",
                         RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, path, &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(core::Utf16ZToUtf8(path), "C:\\Users\\alice");
  for (const char* file : {"C/Users/alice", "C/Users/alice/NTUSER.DAT"}) {
    struct stat st {};
    ASSERT_EQ(stat((machine.root() / file).c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_uid, testing::kNobodyUid) << file;
  }
  // The privileges it needed are off again, and a second call keeps what is there.
  EXPECT_FALSE(TokenHasPrivilegeEnabled(*ProcessToken(), "SeBackupPrivilege"));
  EXPECT_TRUE(CreateUserProfile("alice").ok());
  EXPECT_FALSE(CreateUserProfile("nobody").ok());
}

}  // namespace
}  // namespace winsim
