// Facts about the computer: machine GUID, Windows version and edition, folder entries and the
// program of a process. Every call reads afresh; nothing is cached.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace windows {

extern const core::Error ErrInvalidParameter;  // "Invalid Paramter."

// "MachineGuid" as stored; with `dash_free`, without its dashes and in upper case.
core::Result<std::string> GetMachineGuid(bool dash_free);

struct WindowsVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  std::string build;
};
core::Result<WindowsVersion> GetVersion();

// "InstallationType" is "Client" in any case; every failure is false.
bool IsWorkstation();

// Names of the folder's entries in the order the system lists them; sub-folders only with
// `with_folders`.
core::Result<std::vector<std::string>> GetSubFiles(const std::string& folder, bool with_folders);

// Full path of the process's main program.
core::Result<std::string> GetProcessNameById(uint32_t process_id);

}  // namespace windows
