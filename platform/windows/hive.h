// Another user's registry, whether or not the user is logged on: the user's key under
// HKEY_USERS when the hive is loaded, else the user's hive file loaded here under the same name,
// with the backup and restore privileges held for as long as some holder in the process needs
// them. Plus the profile folder and hive file of a user from the profile list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/win32.h"
#include "platform/winapi/winapi.h"

namespace windows {

// The system's "file not found" (2).
bool IsNotFoundError(const core::Error& err);

// A hive file loaded under a registry root, unloaded again by Dispose (or the destructor).
class RegistryHiveLoader {
 public:
  RegistryHiveLoader() = default;
  RegistryHiveLoader(const RegistryHiveLoader&) = delete;
  RegistryHiveLoader& operator=(const RegistryHiveLoader&) = delete;
  ~RegistryHiveLoader() { Dispose(); }

  // Only HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE and HKEY_USERS take hives. The hive stays
  // loaded (and is unloaded by Dispose) when only opening its root key fails.
  core::Status Load(const std::string& file, winapi::HKEYRootType root,
                    const std::string& new_root_name);
  void Dispose();
  HKEY Master() const { return master; }

  winapi::HKEYRootType hkey = 0;
  std::string rootName;  // empty when nothing is loaded
  HKEY master = nullptr;
};

using RegistryPERight = std::string;

// Holds registry privileges for its owner. The process-wide count of each privilege enables
// it when the first holder gains it and disables it when the last one lets go.
class RegistryPrivilegeElevation {
 public:
  RegistryPrivilegeElevation() = default;
  RegistryPrivilegeElevation(const RegistryPrivilegeElevation&) = delete;
  RegistryPrivilegeElevation& operator=(const RegistryPrivilegeElevation&) = delete;
  ~RegistryPrivilegeElevation() { Dispose(); }

  // Names outside "SeBackupPrivilege", "SeTakeOwnershipPrivilege" and "SeRestorePrivilege"
  // are skipped. A failure part-way keeps what was counted, the failing name included, for
  // Dispose.
  core::Status Gain(const std::vector<RegistryPERight>& rights_to_gain);
  void Dispose();

  std::vector<RegistryPERight> rights;
};

// The process-wide holder count of a registry privilege (-1 for a name not in the table).
int RegistryPrivilegeCount(std::string_view name);

// A user's registry root for the life of one object, by the user's SID.
class UserRegistry {
 public:
  UserRegistry() = default;
  UserRegistry(const UserRegistry&) = delete;
  UserRegistry& operator=(const UserRegistry&) = delete;
  ~UserRegistry() { Dispose(); }

  core::Status Load(const std::string& sid);
  // Releases whatever Load acquired, also after a failed Load; a second call does nothing.
  void Dispose();
  HKEY Key() const { return normalMaster != nullptr ? normalMaster : loader.Master(); }

  HKEY normalMaster = nullptr;  // HKEY_USERS\<SID> of a logged-on user
  RegistryPrivilegeElevation privilegeElevate;
  RegistryHiveLoader loader;
};

// "ProfileImagePath" of the SID's profile-list entry, as stored; empty without an entry.
core::Result<std::string> FindUserProfilePath(const std::string& sid);
// "<profile folder>\NTUSER.DAT"; a SID without a profile entry is "file not found".
core::Result<std::string> GetHivePathFromSid(const std::string& sid);

}  // namespace windows
