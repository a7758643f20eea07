// How the stand-in shows a Linux process to Windows code.
//
// A process id is the Linux pid. A process's program path is its /proc/<pid>/exe, captured
// when the process is opened (as a Windows process object keeps its image name), written as
// a Windows path: a program inside the machine's C: drive (<root>/C/...) is "C:\...", any
// other file is on drive Z:, which stands for the Linux root ("/usr/bin/sleep" is
// "Z:\usr\bin\sleep").
//
// Opening a process for PROCESS_QUERY_INFORMATION or PROCESS_VM_READ is granted to root and
// to the process's own uid (the kernel's rule for /proc/<pid>/exe); limited query access is
// granted to every caller, but the path of another account's process stays unreadable to a
// non-root caller, so those queries fail with ERROR_ACCESS_DENIED.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "winsim/core/wintypes.h"

namespace winsim {

// What a handle from OpenProcess (or the current-process pseudo handle) stands for: the
// process id and the rights it was opened with. Empty for any other handle.
struct ProcessHandleInfo {
  DWORD pid = 0;
  DWORD access = 0;
};
std::optional<ProcessHandleInfo> ProcessHandleInfoOf(HANDLE process);

std::string WindowsPathForLinuxPath(const std::filesystem::path& linux_path);

}  // namespace winsim
