#include "winsim/netapi/profiles.h"

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "core/format.h"
#include "core/utf.h"
#include "winsim/accounts/accounts.h"
#include "winsim/core/kernel.h"
#include "winsim/core/machine.h"
#include "winsim/registry/api.h"
#include "winsim/security/api.h"
#include "winsim/security/security.h"
#include "winsim/tool/commands.h"

namespace winsim {
namespace {

constexpr char16_t kProfileList[] =
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";

core::Error Status(LSTATUS st, const std::string& what) {
  return core::Error::Windows(static_cast<uint32_t>(st), core::Format("%s: status %d", what, st));
}

// Sets the named privileges in the process token.
bool SetHivePrivileges(bool enable, const std::vector<const char16_t*>& names) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    return false;
  }
  bool ok = true;
  for (const char16_t* name : names) {
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    ok = ok && LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid) &&
         AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr) &&
         GetLastError() == ERROR_SUCCESS;
  }
  CloseHandle(token);
  return ok;
}

}  // namespace

core::Result<std::string> CreateUserProfile(std::string_view user_name) {
  if (geteuid() != 0) return core::Error::Windows(ERROR_ACCESS_DENIED, "root only");
  ASSIGN_OR_RETURN(accounts::User user, accounts::FindUser(user_name));
  const std::string folder = "C:\\Users\\" + user.name;
  std::filesystem::path native = MapWindowsPath(folder);
  std::error_code ec;
  std::filesystem::create_directories(native, ec);
  if (ec) return core::Errorf("creating %s: %s", native.string(), ec.message());
  if (user.uid && chown(native.c_str(), *user.uid, *user.uid) != 0) {
    return core::Errorf("giving %s to uid %d failed", native.string(), *user.uid);
  }

  std::u16string sid = core::Utf8ToUtf16(user.sid);
  HKEY key = nullptr;
  LSTATUS st = RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kProfileList + sid).c_str(), 0, nullptr, 0,
                               KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (st != ERROR_SUCCESS) return Status(st, "creating the profile-list entry");
  std::u16string path = core::Utf8ToUtf16(folder);
  DWORD zero = 0;
  st = RegSetValueExW(key, u"ProfileImagePath", 0, REG_EXPAND_SZ,
                      reinterpret_cast<const BYTE*>(path.c_str()),
                      static_cast<DWORD>((path.size() + 1) * sizeof(char16_t)));
  if (st == ERROR_SUCCESS) {
    st = RegSetValueExW(key, u"State", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), 4);
  }
  RegCloseKey(key);
  if (st != ERROR_SUCCESS) return Status(st, "writing the profile-list entry");

  if (std::filesystem::exists(native / "NTUSER.DAT", ec)) return user.sid;
  // Loading a missing hive file makes it, owned as its folder is, with the user's descriptor.
  // Only the privileges enabled here are disabled again: the process may hold them already.
  std::vector<const char16_t*> enabled;
  auto process = ProcessToken();
  if (!TokenHasPrivilegeEnabled(*process, "SeBackupPrivilege"))
    enabled.push_back(u"SeBackupPrivilege");
  if (!TokenHasPrivilegeEnabled(*process, "SeRestorePrivilege")) {
    enabled.push_back(u"SeRestorePrivilege");
  }
  if (!SetHivePrivileges(true, enabled)) {
    SetHivePrivileges(false, enabled);
    return core::Error::Windows(ERROR_PRIVILEGE_NOT_HELD, "the hive privileges are not held");
  }
  std::u16string hive = path + u"\\NTUSER.DAT";
  st = RegLoadKeyW(HKEY_USERS, sid.c_str(), hive.c_str());
  if (st == ERROR_SUCCESS) st = RegUnLoadKeyW(HKEY_USERS, sid.c_str());
  SetHivePrivileges(false, enabled);
  if (st != ERROR_SUCCESS) return Status(st, "making the hive");
  return user.sid;
}

namespace tool {

int ProfileCommand(const Args& args) {
  if (args.size() != 2 || args[0] != "add") {
    std::fprintf(stderr, "usage: winsim profile add NAME\n");
    return 2;
  }
  auto sid = CreateUserProfile(args[1]);
  if (!sid.ok()) {
    std::fprintf(stderr, "winsim profile: %s\n", sid.error().text().c_str());
    return 1;
  }
  std::printf("%s C:\\Users\\%s\n", sid->c_str(), args[1].c_str());
  return 0;
}

}  // namespace tool
}  // namespace winsim
