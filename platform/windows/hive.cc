#include "platform/windows/hive.h"

#include <filesystem>
#include <mutex>
#include <optional>

#include "core/format.h"
#include "core/utf.h"
#include "platform/common/common.h"
#include "platform/logging/fileio/native_path.h"
#include "platform/windows/regkey.h"
#include "platform/windows/system.h"

namespace windows {
namespace {

constexpr WCHAR kProfileListKey[] =
    WSTR("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList");
constexpr winapi::OpenProcessTokenFlag kTokenAdjustAndQuery = 0x28;

struct registryPEData {
  std::mutex lock;
  int count = 0;  // guarded by lock
  const char* name;
};

// One entry per privilege; an entry's lock is held across the call that enables or disables
// it, so a holder never sees the privilege in a state its count does not say.
registryPEData registryPE[3] = {
    {{}, 0, "SeBackupPrivilege"},
    {{}, 0, "SeTakeOwnershipPrivilege"},
    {{}, 0, "SeRestorePrivilege"},
};

// The process token for one run of Gain or Dispose, opened on first need.
struct tokenContext {
  HANDLE handle = nullptr;
  ~tokenContext() {
    if (handle != nullptr) CloseHandle(handle);
  }
};

registryPEData* findLocalData(std::string_view name) {
  for (auto& entry : registryPE) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

core::Status adjustPrivilege(tokenContext& ctx, const char* name, bool enable) {
  if (ctx.handle == nullptr) {
    ASSIGN_OR_RETURN(ctx.handle,
                     winapi::OpenProcessToken(GetCurrentProcess(), kTokenAdjustAndQuery));
  }
  ASSIGN_OR_RETURN(LUID luid, winapi::LookupPrivilegeValue("", name));
  return winapi::AdjustTokenPrivileges(
      ctx.handle, false, luid, enable ? winapi::kPrivilegeEnabled : winapi::kPrivilegeDisabled);
}

// Moves the entry's count by one; the holder that crosses 0 switches the privilege.
core::Status changePermission(tokenContext& ctx, registryPEData& entry, bool enable) {
  std::lock_guard<std::mutex> guard(entry.lock);
  if (enable) {
    if (entry.count++ == 0) return adjustPrivilege(ctx, entry.name, true);
    return core::Ok();
  }
  if (entry.count <= 0) return core::Ok();
  if (entry.count-- == 1) return adjustPrivilege(ctx, entry.name, false);
  return core::Ok();
}

bool SupportedHiveRoot(winapi::HKEYRootType root) {
  return root == winapi::kHKEYClassesRoot || root == winapi::kHKEYLocalMachine ||
         root == winapi::kHKEYUsers;
}

HKEY RootKey(winapi::HKEYRootType root) {
  return reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(root)));
}

core::Error NotFound(std::string text) {
  return winapi::SystemError(ERROR_FILE_NOT_FOUND).WithText(std::move(text));
}

// The SID's profile-list key, or none when it has no entry.
core::Result<std::optional<RegKey>> getUserProfileKey(const std::string& name) {
  WString path = kProfileListKey;
  if (!name.empty()) {
    ASSIGN_OR_RETURN(WString wide, core::Utf8ToUtf16Z(name));
    path += WSTR("\\") + wide;
  }
  auto key = RegKey::Open(HKEY_LOCAL_MACHINE, path, KEY_READ);
  if (!key.ok()) {
    if (IsNotFoundError(key.error())) return std::optional<RegKey>();
    return key.error();
  }
  return std::optional<RegKey>(std::move(key).value());
}

}  // namespace

bool IsNotFoundError(const core::Error& err) {
  return err.windows_code() == static_cast<uint32_t>(ERROR_FILE_NOT_FOUND);
}

int RegistryPrivilegeCount(std::string_view name) {
  registryPEData* entry = findLocalData(name);
  if (entry == nullptr) return -1;
  std::lock_guard<std::mutex> guard(entry->lock);
  return entry->count;
}

core::Status RegistryHiveLoader::Load(const std::string& file, winapi::HKEYRootType root,
                                      const std::string& new_root_name) {
  std::error_code ec;
  if (!std::filesystem::exists(fileio::NativePath(file), ec)) {
    return NotFound(core::Format("hive file %s does not exist", file));
  }
  if (!SupportedHiveRoot(root)) return common::ErrNotImplementedYet;
  RETURN_IF_ERROR(winapi::RegLoadKey(root, new_root_name, file));
  hkey = root;
  rootName = new_root_name;
  ASSIGN_OR_RETURN(WString wide, core::Utf8ToUtf16Z(new_root_name));
  ASSIGN_OR_RETURN(RegKey key, RegKey::Open(RootKey(root), wide, KEY_ALL_ACCESS));
  master = key.release();
  return core::Ok();
}

void RegistryHiveLoader::Dispose() {
  if (master != nullptr) {
    RegCloseKey(master);
    master = nullptr;
  }
  if (!rootName.empty()) {
    (void)winapi::RegUnLoadKey(hkey, rootName);
    rootName.clear();
  }
}

core::Status RegistryPrivilegeElevation::Gain(const std::vector<RegistryPERight>& rights_to_gain) {
  tokenContext ctx;
  for (const auto& name : rights_to_gain) {
    registryPEData* entry = findLocalData(name);
    if (entry == nullptr) continue;
    core::Status st = changePermission(ctx, *entry, true);
    rights.push_back(name);
    if (!st.ok()) return st;
  }
  return core::Ok();
}

void RegistryPrivilegeElevation::Dispose() {
  if (rights.empty()) return;
  tokenContext ctx;
  for (const auto& name : rights) {
    registryPEData* entry = findLocalData(name);
    if (entry != nullptr) (void)changePermission(ctx, *entry, false);
  }
  rights.clear();
}

core::Status UserRegistry::Load(const std::string& sid) {
  ASSIGN_OR_RETURN(WString wide, core::Utf8ToUtf16Z(sid));
  auto open = RegKey::Open(HKEY_USERS, wide, KEY_ALL_ACCESS);
  if (open.ok()) {
    normalMaster = open->release();
    return core::Ok();
  }
  ASSIGN_OR_RETURN(std::string hive, GetHivePathFromSid(sid));
  RETURN_IF_ERROR(privilegeElevate.Gain({"SeBackupPrivilege", "SeRestorePrivilege"}));
  return loader.Load(hive, winapi::kHKEYUsers, sid);
}

void UserRegistry::Dispose() {
  if (normalMaster != nullptr) {
    RegCloseKey(normalMaster);
    normalMaster = nullptr;
  }
  loader.Dispose();
  privilegeElevate.Dispose();
}

core::Result<std::string> FindUserProfilePath(const std::string& sid) {
  if (sid.empty()) return ErrInvalidParameter;
  ASSIGN_OR_RETURN(std::optional<RegKey> key, getUserProfileKey(sid));
  if (!key) return std::string();
  return key->ReadString(WSTR("ProfileImagePath"));
}

core::Result<std::string> GetHivePathFromSid(const std::string& sid) {
  ASSIGN_OR_RETURN(std::string folder, FindUserProfilePath(sid));
  // Without a profile there is no hive; "\NTUSER.DAT" at the drive root is not this user's.
  if (folder.empty()) return NotFound(core::Format("no user profile for %s", sid));
  return core::Format("%s\\%s", folder, "NTUSER.DAT");
}

}  // namespace windows
