#include "winsim/security/security.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "core/utf.h"
#include "winsim/accounts/accounts.h"
#include "winsim/core/kernel.h"
#include "winsim/process/api.h"
#include "winsim/security/api.h"
#include "winsim/security/descriptor.h"
#include "winsim/security/token.h"
#include "winsim/testing/temp_machine.h"

namespace {

using winsim::testing::kNobodyUid;
using winsim::testing::RunAsUid;
using winsim::testing::TempMachine;

winsim::accounts::NewUser NewUserNamed(const char* name) {
  winsim::accounts::NewUser u;
  u.name = name;
  return u;
}

// A handle closed at the end of the scope.
struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h != nullptr) CloseHandle(h);
  }
};

std::vector<uint8_t> AdminsSidBytes() {
  return {0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,
          0x20, 0x00, 0x00, 0x00, 0x20, 0x02, 0x00, 0x00};
}

// Whether the calling thread's effective token is in Administrators, as the system asks it.
bool IsAdminByMembership() {
  auto sid = AdminsSidBytes();
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, sid.data(), &member)) return false;
  return member == TRUE;
}

std::string UserSidViaApi(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<uint8_t> buf(size);
  if (!GetTokenInformation(token, TokenUser, buf.data(), size, &size)) return "";
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
    return "";
  }
  std::string out = core::Utf16ZToUtf8(text);
  LocalFree(text);
  return out;
}

DWORD ElevationTypeOf(HANDLE token) {
  TOKEN_ELEVATION_TYPE type{};
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size)) return 0;
  return type;
}

BOOL SetPrivilege(HANDLE token, const char16_t* name, bool enable) {
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  if (!LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid)) return FALSE;
  tp.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  return AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
}

TEST(TokenTest, RootIsTheLocalSystemAccount) {
  TempMachine machine;
  Handle token;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token.h));
  EXPECT_EQ(UserSidViaApi(token.h), "S-1-5-18");
  EXPECT_TRUE(IsAdminByMembership());
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token.h, TokenElevation, &elevation, sizeof elevation, &size));
  EXPECT_EQ(elevation.TokenIsElevated, 1u);

  auto caller = winsim::CallerToken();
  EXPECT_TRUE(winsim::TokenIsSystem(*caller));
  EXPECT_TRUE(winsim::TokenIsAdministrator(*caller));
  EXPECT_EQ(winsim::TokenUid(*caller), 0u);
  // Held but off until asked for; the service's own privileges on.
  for (const char* name : {"SeBackupPrivilege", "SeRestorePrivilege", "SeTakeOwnershipPrivilege"}) {
    EXPECT_FALSE(winsim::TokenHasPrivilegeEnabled(*caller, name)) << name;
  }
  for (const char* name : {"SeTcbPrivilege", "SeImpersonatePrivilege", "SeChangeNotifyPrivilege",
                           "SeDebugPrivilege"}) {
    EXPECT_TRUE(winsim::TokenHasPrivilegeEnabled(*caller, name)) << name;
  }
  size = 0;
  ASSERT_FALSE(GetTokenInformation(token.h, TokenPrivileges, nullptr, 0, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<uint8_t> buf(size);
  ASSERT_TRUE(GetTokenInformation(token.h, TokenPrivileges, buf.data(), size, &size));
  auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(buf.data());
  bool backup_listed = false;
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
    if (privileges->Privileges[i].Luid.LowPart == 17) {
      backup_listed = true;
      EXPECT_EQ(privileges->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED, 0u);
    }
  }
  EXPECT_TRUE(backup_listed);
}

TEST(TokenTest, AnotherUidIsAPlainUserOfThisMachine) {
  TempMachine machine;
  std::string machine_sid = winsim::accounts::MachineSid().value();
  std::string expected = machine_sid + "-" + std::to_string(100000 + kNobodyUid);
  int code = RunAsUid(kNobodyUid, [&] {
    Handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES, &token.h)) {
      return 1;
    }
    if (UserSidViaApi(token.h) != expected) return 2;
    if (IsAdminByMembership()) return 3;
    auto t = winsim::ProcessToken();
    if (winsim::TokenIsAdministrator(*t) || winsim::TokenIsSystem(*t)) return 4;
    if (winsim::TokenUid(*t) != kNobodyUid) return 5;
    if (!winsim::TokenHasPrivilegeEnabled(*t, "SeChangeNotifyPrivilege")) return 6;
    // A privilege the account lacks: the call succeeds and says so in the last error.
    SetLastError(0);
    if (!SetPrivilege(token.h, SE_BACKUP_NAME, true)) return 7;
    if (GetLastError() != ERROR_NOT_ALL_ASSIGNED) return 8;
    if (winsim::TokenHasPrivilegeEnabled(*t, "SeBackupPrivilege")) return 9;
    if (ElevationTypeOf(token.h) != TokenElevationTypeDefault) return 10;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

TEST(TokenTest, AnAdministratorIsFilteredUnlessItCarriesTheElevationGid) {
  TempMachine machine;
  auto user = winsim::accounts::CreateUser(NewUserNamed("alice"));
  ASSERT_TRUE(user.ok());
  ASSERT_TRUE(winsim::accounts::AddMember("Administrators", user->sid).ok());
  const uid_t uid = 20001;
  ASSERT_TRUE(winsim::accounts::BindUid("ALICE", uid).ok());
  gid_t egid = winsim::accounts::ElevationGid().value();

  struct Case {
    std::vector<gid_t> groups;
    bool admin;
    DWORD elevation_type;
  } cases[] = {{{}, false, TokenElevationTypeLimited}, {{egid}, true, TokenElevationTypeFull}};
  for (const auto& c : cases) {
    int code = RunAsUid(
        uid,
        [&] {
          Handle token;
          if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token.h)) {
            return 1;
          }
          if (UserSidViaApi(token.h) != user->sid) return 2;
          if (IsAdminByMembership() != c.admin) return 3;
          if (winsim::TokenIsAdministrator(*winsim::ProcessToken()) != c.admin) return 4;
          if (ElevationTypeOf(token.h) != c.elevation_type) return 5;
          // The system's own check: a duplicate at impersonation level, then membership.
          Handle dup;
          if (!DuplicateTokenEx(token.h, TOKEN_QUERY, nullptr, SecurityImpersonation,
                                TokenImpersonation, &dup.h)) {
            return 6;
          }
          auto sid = AdminsSidBytes();
          BOOL member = TRUE;
          if (!CheckTokenMembership(dup.h, sid.data(), &member)) return 7;
          if ((member == TRUE) != c.admin) return 8;
          // The backup privilege is only the elevated token's.
          SetLastError(0);
          if (!SetPrivilege(token.h, SE_BACKUP_NAME, false)) return 11;
          if ((GetLastError() == ERROR_SUCCESS) != c.admin) return 12;
          // The linked token is the other half.
          TOKEN_LINKED_TOKEN linked{};
          DWORD size = 0;
          if (!GetTokenInformation(token.h, TokenLinkedToken, &linked, sizeof linked, &size)) {
            return 9;
          }
          Handle other{linked.LinkedToken};
          DWORD other_type = ElevationTypeOf(other.h);
          if (other_type == c.elevation_type) return 10;
          return 0;
        },
        c.groups);
    EXPECT_EQ(code, 0) << "groups " << c.groups.size();
  }
}

// A process of another uid that idles until the end of the scope.
// A child that runs as `uid` until destroyed; the constructor returns once the child has
// taken its credentials, so that nobody reads the parent's in between.
class IdleProcess {
 public:
  explicit IdleProcess(uid_t uid) {
    int ready[2];
    if (pipe(fds_) != 0 || pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      char c = 1;
      close(ready[0]);
      if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
          setresuid(uid, uid, uid) != 0 || write(ready[1], &c, 1) != 1) {
        _exit(126);
      }
      close(fds_[1]);
      ssize_t n = read(fds_[0], &c, 1);
      _exit(n < 0 ? 1 : 0);
    }
    close(fds_[0]);
    close(ready[1]);
    char c = 0;
    if (pid_ < 0 || read(ready[0], &c, 1) != 1) pid_ = -1;
    close(ready[0]);
  }
  ~IdleProcess() {
    close(fds_[1]);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  int fds_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// "": refused; else the SID of the token that OpenProcessToken gave for process `pid`.
std::string OtherProcessTokenSid(DWORD pid,
                                 DWORD process_access = PROCESS_QUERY_LIMITED_INFORMATION) {
  HANDLE process = OpenProcess(process_access, FALSE, pid);
  if (process == nullptr) return "(no process)";
  Handle token;
  BOOL ok = OpenProcessToken(process, TOKEN_QUERY, &token.h);
  DWORD error = GetLastError();
  CloseHandle(process);
  if (!ok) return error == ERROR_ACCESS_DENIED ? "" : "(error " + std::to_string(error) + ")";
  return UserSidViaApi(token.h);
}

TEST(TokenTest, AnotherProcessTokenFollowsItsCredentialsAndWhoAsks) {
  TempMachine machine;
  auto user = winsim::accounts::CreateUser(NewUserNamed("alice"));
  ASSERT_TRUE(user.ok());
  ASSERT_TRUE(winsim::accounts::AddMember("Administrators", user->sid).ok());
  const uid_t alice = 20001;
  ASSERT_TRUE(winsim::accounts::BindUid("ALICE", alice).ok());
  gid_t egid = winsim::accounts::ElevationGid().value();
  const std::string nobody_sid =
      winsim::TokenUserSid(*winsim::TokenForCredentials(kNobodyUid, kNobodyUid, {}));
  ASSERT_EQ(nobody_sid.rfind("S-1-5-21-", 0), 0u) << nobody_sid;

  IdleProcess system_process(0), nobody_process(kNobodyUid);
  ASSERT_GT(system_process.pid(), 0);
  ASSERT_GT(nobody_process.pid(), 0);
  struct Case {
    const char* caller;
    uid_t uid;
    std::vector<gid_t> groups;
    std::string of_system, of_nobody;  // "" when refused
  } cases[] = {
      {"local system", 0, {}, "S-1-5-18", nobody_sid},
      {"elevated administrator", alice, {egid}, "S-1-5-18", nobody_sid},
      {"filtered administrator", alice, {}, "", ""},
      {"plain user", kNobodyUid, {}, "", nobody_sid},
  };
  for (const auto& c : cases) {
    auto check = [&] {
      int failed = 0;
      if (OtherProcessTokenSid(system_process.pid()) != c.of_system) failed |= 1;
      if (OtherProcessTokenSid(nobody_process.pid()) != c.of_nobody) failed |= 2;
      return failed;
    };
    int code = c.uid == 0 ? check() : RunAsUid(c.uid, check, c.groups);
    EXPECT_EQ(code, 0) << c.caller << ": 1 the system process, 2 the other account's";
  }
  // The process handle must carry a query right; and only process handles serve.
  EXPECT_EQ(OtherProcessTokenSid(nobody_process.pid(), PROCESS_VM_READ), "");
  Handle own;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own.h));
  HANDLE token = nullptr;
  EXPECT_FALSE(OpenProcessToken(own.h, TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A process of another account that executes a set-user-id root program (as `su` does at
// its password prompt) shows root as its effective uid; it is still not the local system
// account, nor anyone else: its token is not given.
TEST(TokenTest, AProcessRunningASetUidProgramHasNoToken) {
  TempMachine machine;
  std::filesystem::path waiter = machine.root() / "setuid-sleep";
  std::filesystem::copy_file("/bin/sleep", waiter);
  ASSERT_EQ(chmod(waiter.c_str(), 04755), 0);
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(kNobodyUid, kNobodyUid, kNobodyUid) != 0 ||
        setresuid(kNobodyUid, kNobodyUid, kNobodyUid) != 0) {
      _exit(1);
    }
    execl(waiter.c_str(), "sleep", "30", static_cast<char*>(nullptr));
    _exit(2);
  }
  // Until the program runs, /proc shows the child's own account.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::error_code ec;
  while (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) != waiter &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string sid = OtherProcessTokenSid(static_cast<DWORD>(pid));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(sid, "") << "the token of a set-user-id program's process was given";
}

TEST(TokenTest, CheckTokenMembershipWantsAnImpersonationToken) {
  TempMachine machine;
  Handle token;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &token.h));
  auto sid = AdminsSidBytes();
  BOOL member = FALSE;
  EXPECT_FALSE(CheckTokenMembership(token.h, sid.data(), &member));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_IMPERSONATION_TOKEN));

  Handle anonymous;
  ASSERT_TRUE(DuplicateToken(token.h, SecurityAnonymous, &anonymous.h));
  EXPECT_FALSE(CheckTokenMembership(anonymous.h, sid.data(), &member));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_IMPERSONATION_LEVEL));

  Handle dup;
  ASSERT_TRUE(DuplicateTokenEx(token.h, TOKEN_ALL_ACCESS, nullptr, SecurityIdentification,
                               TokenImpersonation, &dup.h));
  ASSERT_TRUE(CheckTokenMembership(dup.h, sid.data(), &member));
  EXPECT_TRUE(member);
  // An identification token cannot become a primary one nor rise in level.
  Handle none;
  EXPECT_FALSE(
      DuplicateTokenEx(dup.h, 0, nullptr, SecurityImpersonation, TokenImpersonation, &none.h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_IMPERSONATION_LEVEL));
  // Only the access the handle was opened with.
  Handle query_only;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &query_only.h));
  EXPECT_FALSE(DuplicateToken(query_only.h, SecurityImpersonation, &none.h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(SetPrivilege(query_only.h, SE_BACKUP_NAME, true));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(PrivilegeTest, AdjustTokenPrivilegesEnablesAndDisablesPerTokenObject) {
  TempMachine machine;
  // A child, so that the privilege state of the test process's token stays as it was.
  int code = winsim::testing::RunInChild([] {
    Handle token;
    if (!OpenProcessToken(GetCurrentProcess(),
                          TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY | TOKEN_DUPLICATE, &token.h)) {
      return 1;
    }
    auto t = winsim::ProcessToken();
    for (const char16_t* name : {SE_BACKUP_NAME, SE_RESTORE_NAME}) {
      std::string text = core::Utf16ToUtf8(name);
      SetLastError(12345);
      if (!SetPrivilege(token.h, name, true) || GetLastError() != ERROR_SUCCESS) return 2;
      if (!winsim::TokenHasPrivilegeEnabled(*t, text)) return 3;
      // Another handle to the process token sees the same object.
      if (!winsim::TokenHasPrivilegeEnabled(*winsim::CallerToken(), text)) return 4;
      if (!SetPrivilege(token.h, name, false) || GetLastError() != ERROR_SUCCESS) return 5;
      if (winsim::TokenHasPrivilegeEnabled(*t, text)) return 6;
    }
    // The previous state lists what changed; too small a buffer changes nothing.
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    LookupPrivilegeValueW(nullptr, SE_BACKUP_NAME, &tp.Privileges[0].Luid);
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    TOKEN_PRIVILEGES previous{};
    DWORD length = 0;
    if (AdjustTokenPrivileges(token.h, FALSE, &tp, 2, &previous, &length)) return 7;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || length != sizeof(TOKEN_PRIVILEGES)) {
      return 8;
    }
    if (winsim::TokenHasPrivilegeEnabled(*t, "SeBackupPrivilege")) return 9;
    if (!AdjustTokenPrivileges(token.h, FALSE, &tp, sizeof previous, &previous, &length)) {
      return 10;
    }
    if (previous.PrivilegeCount != 1 || previous.Privileges[0].Luid.LowPart != 17 ||
        (previous.Privileges[0].Attributes & SE_PRIVILEGE_ENABLED) != 0) {
      return 11;
    }
    // A duplicate is a token object of its own.
    Handle dup;
    if (!DuplicateTokenEx(token.h, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary,
                          &dup.h)) {
      return 12;
    }
    if (!SetPrivilege(dup.h, SE_BACKUP_NAME, false)) return 13;
    if (!winsim::TokenHasPrivilegeEnabled(*t, "SeBackupPrivilege")) return 14;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

TEST(PrivilegeTest, LookupByNameAndLuid) {
  LUID luid{};
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"sebackupprivilege", &luid));
  EXPECT_EQ(luid.LowPart, 17u);
  EXPECT_EQ(luid.HighPart, 0);
  EXPECT_FALSE(LookupPrivilegeValueW(nullptr, u"SeNoSuchPrivilege", &luid));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE));
  WCHAR name[64];
  DWORD chars = 3;
  EXPECT_FALSE(LookupPrivilegeNameW(nullptr, &luid, name, &chars));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(chars, 18u);
  chars = 64;
  ASSERT_TRUE(LookupPrivilegeNameW(nullptr, &luid, name, &chars));
  EXPECT_EQ(core::Utf16ZToUtf8(name), "SeBackupPrivilege");
  EXPECT_EQ(chars, 17u);
}

TEST(ImpersonationTest, IsPerThreadAndReverts) {
  TempMachine machine;
  Handle none;
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &none.h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));

  auto client = winsim::TokenForCredentials(kNobodyUid, kNobodyUid, {});
  winsim::SetThreadImpersonation(client);
  EXPECT_EQ(winsim::CallerToken(), client);
  EXPECT_FALSE(IsAdminByMembership());
  Handle mine;
  ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &mine.h));
  EXPECT_EQ(UserSidViaApi(mine.h), winsim::TokenUserSid(*client));

  bool other_thread_has_token = true;
  bool other_thread_is_admin = false;
  std::thread([&] {
    Handle h;
    other_thread_has_token = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &h.h);
    other_thread_is_admin = IsAdminByMembership();
  }).join();
  EXPECT_FALSE(other_thread_has_token);
  EXPECT_TRUE(other_thread_is_admin);

  ASSERT_TRUE(RevertToSelf());
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &none.h));
  EXPECT_TRUE(IsAdminByMembership());

  // ImpersonateSelf and SetThreadToken go through the same slot.
  ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
  Handle self;
  ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY | TOKEN_IMPERSONATE, TRUE, &self.h));
  EXPECT_EQ(UserSidViaApi(self.h), "S-1-5-18");
  ASSERT_TRUE(SetThreadToken(nullptr, nullptr));
  EXPECT_EQ(winsim::ThreadImpersonationToken(), nullptr);
  Handle primary;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &primary.h));
  EXPECT_FALSE(SetThreadToken(nullptr, primary.h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_TOKEN_TYPE));
  ASSERT_TRUE(SetThreadToken(nullptr, self.h));
  EXPECT_NE(winsim::ThreadImpersonationToken(), nullptr);
  RevertToSelf();
}

TEST(SidTest, TextAndBinaryRoundTrips) {
  struct Case {
    const char* text;
    std::vector<uint8_t> bytes;  // empty: not checked
  } cases[] = {
      {"S-1-5-32-544", AdminsSidBytes()},
      {"S-1-5-18", {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}},
      {"S-1-1-0", {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"S-1-0", {1, 0, 0, 0, 0, 0, 0, 0}},
      {"S-1-5-21-4294967295-1-2-1001", {}},
      {"S-1-0x123456789ABC-7", {1, 1, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 7, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    PSID sid = nullptr;
    std::u16string wide = core::Utf8ToUtf16(c.text);
    ASSERT_TRUE(ConvertStringSidToSidW(wide.c_str(), &sid)) << c.text;
    ASSERT_TRUE(IsValidSid(sid));
    DWORD length = GetLengthSid(sid);
    const auto* p = static_cast<const uint8_t*>(sid);
    if (!c.bytes.empty()) {
      EXPECT_EQ(std::vector<uint8_t>(p, p + length), c.bytes) << c.text;
    }
    LPWSTR back = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(sid, &back));
    EXPECT_EQ(core::Utf16ZToUtf8(back), c.text);
    LocalFree(back);
    LocalFree(sid);
  }

  PSID built = nullptr;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                       0, 0, 0, 0, 0, 0, &built));
  auto admins = AdminsSidBytes();
  EXPECT_TRUE(EqualSid(built, admins.data()));
  uint8_t copy[SECURITY_MAX_SID_SIZE];
  EXPECT_FALSE(CopySid(8, copy, built));
  ASSERT_TRUE(CopySid(sizeof copy, copy, built));
  EXPECT_TRUE(EqualSid(copy, admins.data()));
  FreeSid(built);

  // The aliases of descriptor strings work here too.
  PSID alias = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(u"BA", &alias));
  EXPECT_TRUE(EqualSid(alias, admins.data()));
  LocalFree(alias);
}

TEST(SidTest, MalformedSidsAreRefused) {
  for (const char* text :
       {"", "S", "S-1", "S-2-5-18", "S-1-5-", "S-1--5", "S-1-5-x", "S-1-5-4294967296",
        "S-1-281474976710656", "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", "X-1-5-18",
        "S-1-5-18 ", "ZZ"}) {
    PSID sid = nullptr;
    std::u16string wide = core::Utf8ToUtf16(text);
    EXPECT_FALSE(ConvertStringSidToSidW(wide.c_str(), &sid)) << text;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID)) << text;
  }
  // Fifteen sub-authorities are the most a SID holds: 68 bytes.
  PSID sid = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", &sid));
  EXPECT_EQ(GetLengthSid(sid), 68u);
  LocalFree(sid);
  uint8_t bad[12] = {2, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  EXPECT_FALSE(IsValidSid(bad));
  LPWSTR text = nullptr;
  EXPECT_FALSE(ConvertSidToStringSidW(bad, &text));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
}

const winsim::GenericMappingTable kKeyMapping{0x20019, 0x20006, 0x20019, 0xF003F};

TEST(SddlTest, AccessChecksByDescriptor) {
  TempMachine machine;
  auto system = winsim::ProcessToken();
  auto user = winsim::TokenForCredentials(kNobodyUid, kNobodyUid, {});
  const ACCESS_MASK kQuery = 0x1, kSet = 0x2;
  struct Case {
    const char* sddl;
    bool as_system;
    ACCESS_MASK desired;
    bool granted;
  } cases[] = {
      {"D:PAI(A;CI;KA;;;BA)", true, 0xF003F, true},
      {"D:PAI(A;CI;KA;;;BA)", false, kQuery, false},
      {"D:(A;;GRGW;;;SY)", true, GENERIC_READ | GENERIC_WRITE, true},
      {"D:(A;;GRGW;;;SY)", false, GENERIC_READ, false},
      {"D:(A;;GRGW;;;WD)(A;;GRGW;;;SY)", false, GENERIC_WRITE, true},
      {"D:(A;;KR;;;BU)", false, kQuery, true},
      {"D:(A;;KR;;;BU)", false, kSet, false},
      {"D:(A;;0x20019;;;AU)", false, kQuery, true},
      // The first entry that names a right decides it: deny before allow.
      {"D:(D;;KW;;;WD)(A;;KA;;;WD)", false, kSet, false},
      {"D:(D;;KW;;;WD)(A;;KA;;;WD)", false, kQuery, true},
      {"D:(A;;KA;;;WD)(D;;KW;;;WD)", false, kSet, true},
      // An inherit-only entry is for children only.
      {"D:(A;CIIO;KA;;;WD)", false, kQuery, false},
      // No DACL: no access control; an empty DACL: nobody.
      {"O:SY", false, kSet, true},
      {"D:NO_ACCESS_CONTROL", false, kSet, true},
      {"D:", true, kQuery, false},
      // The owner may always read and change the DACL.
      {"O:BAD:", true, READ_CONTROL, true},
      {"O:BAD:", false, READ_CONTROL, false},
      {"D:(A;;GA;;;BA)", true, MAXIMUM_ALLOWED, true},
      {"D:(A;;GA;;;BA)", false, MAXIMUM_ALLOWED, false},
      {"not sddl", true, kQuery, false},
  };
  for (const auto& c : cases) {
    const winsim::Token& t = c.as_system ? *system : *user;
    EXPECT_EQ(winsim::AccessCheckSddl(t, c.sddl, c.desired, kKeyMapping), c.granted)
        << c.sddl << " as " << (c.as_system ? "system" : "user") << " for " << c.desired;
  }
  ACCESS_MASK granted = 0;
  ASSERT_TRUE(winsim::AccessCheckSddl(*system, "D:(A;;GA;;;BA)(A;;KR;;;BU)", MAXIMUM_ALLOWED,
                                      kKeyMapping, &granted));
  EXPECT_EQ(granted, 0xF003Fu);
  ASSERT_TRUE(winsim::AccessCheckSddl(*user, "D:(A;;GA;;;BA)(A;;KR;;;BU)", MAXIMUM_ALLOWED,
                                      kKeyMapping, &granted));
  EXPECT_EQ(granted, 0x20019u);
}

TEST(SddlTest, ParsesAndRefusesDescriptorStrings) {
  TempMachine machine;
  struct Good {
    const char* sddl;
    const char* canonical;
  } good[] = {
      {"D:PAI(A;CI;KA;;;BA)", "D:PAI(A;CI;0xf003f;;;BA)"},
      {"D:(A;;GRGW;;;WD)(A;;GRGW;;;SY)", "D:(A;;0xc0000000;;;WD)(A;;0xc0000000;;;SY)"},
      {"O:BAG:SYD:(D;OICI;0x1;;;S-1-5-21-1-2-3-1001)(A;IDNP;FA;;;AU)",
       "O:BAG:SYD:(D;OICI;0x1;;;S-1-5-21-1-2-3-1001)(A;NPID;0x1f01ff;;;AU)"},
      {"D:AR(A;;RCSDWDWO;;;CO)", "D:AR(A;;0xf0000;;;CO)"},
      {"D:", "D:"},
      // A null DACL keeps its form both ways (it is not the same as no DACL at all).
      {"D:NO_ACCESS_CONTROL", "D:NO_ACCESS_CONTROL"},
      {"O:SYD:PNO_ACCESS_CONTROL", "O:SYD:PNO_ACCESS_CONTROL"},
      {"O:SY", "O:SY"},
  };
  for (const auto& g : good) {
    auto sd = winsim::ParseSddl(g.sddl);
    ASSERT_TRUE(sd.ok()) << g.sddl;
    EXPECT_EQ(winsim::ToSddl(*sd), g.canonical);
    // Through the binary form and back.
    PSECURITY_DESCRIPTOR binary = nullptr;
    ULONG size = 0;
    std::u16string wide = core::Utf8ToUtf16(g.sddl);
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(wide.c_str(), SDDL_REVISION_1,
                                                                     &binary, &size));
    EXPECT_EQ(GetSecurityDescriptorLength(binary), size);
    EXPECT_TRUE(IsValidSecurityDescriptor(binary));
    std::vector<uint8_t> copy(static_cast<uint8_t*>(binary), static_cast<uint8_t*>(binary) + size);
    LocalFree(binary);
    auto back = winsim::SddlFromSecurityDescriptor(copy.data());
    ASSERT_TRUE(back.ok()) << g.sddl;
    EXPECT_EQ(*back, g.canonical);
  }

  for (const char* bad :
       {"", "X:", "D:(A;;GA;;;)", "D:(A;;GA;;;XX)", "D:(Q;;GA;;;WD)", "D:(A;;ZZ;;;WD)",
        "D:(A;;GA;;WD)", "D:(A;;GA;;;WD", "D:Z(A;;GA;;;WD)", "O:BAO:SY", "D:(A;QQ;GA;;;WD)",
        "S:(AU;SA;GA;;;WD)", "D:(A;;;;;WD)", "D::", "O:", "D:NO_ACCESS_CONTROL(A;;GA;;;WD)"}) {
    EXPECT_FALSE(winsim::ParseSddl(bad).ok()) << bad;
    PSECURITY_DESCRIPTOR binary = nullptr;
    std::u16string wide = core::Utf8ToUtf16(bad);
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(wide.c_str(), SDDL_REVISION_1,
                                                                      &binary, nullptr))
        << bad;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << bad;
  }
  PSECURITY_DESCRIPTOR binary = nullptr;
  EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:", 2, &binary, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_REVISION));

  // What is not a descriptor made here is refused: an owner that is no SID, no self-relative
  // flag.
  uint8_t junk[256] = {1, 0, 0x04, 0x80, 200, 0, 0, 0};
  EXPECT_FALSE(winsim::SddlFromSecurityDescriptor(junk).ok());
  EXPECT_FALSE(IsValidSecurityDescriptor(junk));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
  // The absolute form is read through its pointers; a present but null DACL grants all.
  SECURITY_DESCRIPTOR absolute{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&absolute, TRUE, nullptr, FALSE));
  auto null_dacl = winsim::SddlFromSecurityDescriptor(&absolute);
  ASSERT_TRUE(null_dacl.ok());
  EXPECT_EQ(null_dacl->find("D:"), std::string::npos) << *null_dacl;
  uint8_t bad_absolute[40] = {2, 0, 0x04, 0x00};
  EXPECT_FALSE(winsim::SddlFromSecurityDescriptor(bad_absolute).ok());
}

TEST(SddlTest, FileProtectionFollowsTheDescriptor) {
  TempMachine machine;
  gid_t egid = winsim::accounts::ElevationGid().value();
  struct Case {
    const char* sddl;
    mode_t mode;
    bool admins_group;
  } cases[] = {
      {"D:(A;;GRGW;;;SY)", 0600, false},          {"D:(A;;GRGW;;;WD)(A;;GRGW;;;SY)", 0666, true},
      {"D:(A;;GR;;;BU)(A;;GA;;;SY)", 0644, true}, {"D:PAI(A;CI;KA;;;BA)", 0660, true},
      {"D:(D;;GW;;;WD)(A;;GA;;;WD)", 0644, true}, {"bad", 0600, false},
  };
  for (const auto& c : cases) {
    auto p = winsim::FileProtectionForSddl(c.sddl);
    EXPECT_EQ(p.mode, c.mode) << c.sddl;
    EXPECT_EQ(p.owner, 0u) << c.sddl;
    EXPECT_EQ(p.group, c.admins_group ? egid : 0u) << c.sddl;
  }
  auto user = winsim::accounts::CreateUser(NewUserNamed("bob")).value();
  ASSERT_TRUE(winsim::accounts::BindUid("bob", 20002).ok());
  std::string own = "O:" + user.sid + "D:P(A;;FA;;;" + user.sid + ")";
  auto p = winsim::FileProtectionForSddl(own);
  EXPECT_EQ(p.owner, 20002u);
  EXPECT_EQ(p.mode, 0600u);
}

TEST(EnvironmentTest, DefaultsAndExpansion) {
  TempMachine machine;
  WCHAR buf[64];
  DWORD n = GetEnvironmentVariableW(u"SystemRoot", buf, 64);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(core::Utf16ZToUtf8(buf), "C:\\Windows");
  EXPECT_EQ(GetEnvironmentVariableW(u"SystemRoot", buf, 3), 11u);  // size needed, with NUL
  EXPECT_EQ(GetEnvironmentVariableW(u"NO_SUCH_VARIABLE_X", buf, 64), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
  n = ExpandEnvironmentStringsW(u"%ProgramData%\\x %NOPE_X%", buf, 64);
  EXPECT_EQ(core::Utf16ZToUtf8(buf), "C:\\ProgramData\\x %NOPE_X%");
  EXPECT_EQ(n, 26u);  // characters with the NUL
}

std::string Env(const char16_t* name) {
  WCHAR buf[512];
  DWORD n = GetEnvironmentVariableW(name, buf, 512);
  if (n == 0 || n >= 512) return "<unset>";
  return core::Utf16ZToUtf8(buf);
}

TEST(EnvironmentTest, AccountVariablesFollowTheCaller) {
  winsim::InitOptions options;
  options.computer = "HOST7";
  TempMachine machine(options);
  // The real environment would win; these tests want the account's own values.
  for (const char* name : {"USERPROFILE", "LOCALAPPDATA", "USERNAME", "COMPUTERNAME", "TEMP"}) {
    unsetenv(name);
  }
  EXPECT_EQ(Env(u"USERPROFILE"), "C:\\Windows\\system32\\config\\systemprofile");
  EXPECT_EQ(Env(u"UserName"), "HOST7$");
  EXPECT_EQ(Env(u"COMPUTERNAME"), "HOST7");
  EXPECT_EQ(Env(u"TEMP"), "C:\\Windows\\TEMP");

  ASSERT_TRUE(winsim::accounts::CreateUser(NewUserNamed("Carol")).ok());
  ASSERT_TRUE(winsim::accounts::BindUid("carol", 20003).ok());
  struct Case {
    uid_t uid;
    const char* profile;
    const char* name;
  } cases[] = {{20003, "C:\\Users\\Carol", "Carol"},
               {kNobodyUid, "C:\\Users\\user65534", "user65534"}};
  for (const auto& c : cases) {
    int code = RunAsUid(c.uid, [&] {
      if (Env(u"USERPROFILE") != c.profile) return 1;
      if (Env(u"LOCALAPPDATA") != std::string(c.profile) + "\\AppData\\Local") return 2;
      if (Env(u"USERNAME") != c.name) return 3;
      if (Env(u"USERDOMAIN") != "HOST7") return 4;
      WCHAR buf[256];
      ExpandEnvironmentStringsW(u"%APPDATA%\\x", buf, 256);
      if (core::Utf16ZToUtf8(buf) != std::string(c.profile) + "\\AppData\\Roaming\\x") return 5;
      return 0;
    });
    EXPECT_EQ(code, 0) << c.name;
  }
}

}  // namespace
