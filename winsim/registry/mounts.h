// The machine-wide table of loaded hives: which hive file each key directly below
// HKEY_LOCAL_MACHINE and HKEY_USERS stands for. It is a SQLite file of its own under the
// registry folder, so that a hive loaded by one process is seen by every other.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "winsim/core/wintypes.h"

namespace winsim::registry {

enum class Root { kMachine = 2, kUsers = 3 };

struct Mount {
  std::string name;
  std::filesystem::path file;
  bool system = false;  // one of the machine's own hives, which cannot be unloaded
};

std::filesystem::path MountTablePath();
core::Status CreateMountTable();

LSTATUS FindMount(Root root, std::string_view name, Mount* out);
// In the order Windows lists keys: by upper-case name.
LSTATUS ListMounts(Root root, std::vector<Mount>* out);
// ERROR_ALREADY_EXISTS when the name is taken, ERROR_SHARING_VIOLATION when the file is loaded
// already (under any name).
LSTATUS AddMount(Root root, std::string_view name, const std::filesystem::path& file, bool system);
// ERROR_FILE_NOT_FOUND when nothing is loaded under the name.
LSTATUS RemoveMount(Root root, std::string_view name, Mount* removed);

}  // namespace winsim::registry
