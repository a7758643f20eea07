// The stand-in machine: one folder holding the registry, accounts, stores, logs, pipes and the
// C: drive. Internal to winsim and its test fixtures; the system reaches it only through
// Windows calls.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace winsim {

// The machine root: $WINSIM_ROOT, else /var/lib/winsim, fixed at first use.
const std::filesystem::path& RootPath();
// Points this process at another machine (test fixtures).
void SetRootForTesting(const std::filesystem::path& root);

// The Linux path of a Windows path: "C:\ProgramData\x" is <root>/C/ProgramData/x; a path
// without a drive is on C:; a relative one is taken against the process's current folder;
// both separators work; "." and ".." never leave the drive. Each component matches an existing
// entry without regard to case, as Windows does. "\\.\pipe\NAME" is <root>/pipe/NAME. Drive Z:
// is the Linux root ("Z:\usr\bin\sleep" is /usr/bin/sleep), as WindowsPathForLinuxPath writes
// a file outside the machine's C: drive.
std::filesystem::path MapWindowsPath(std::string_view windows_path);

// The process's Windows current folder ("C:\" until set).
std::string CurrentWindowsDirectory();
void SetCurrentWindowsDirectory(std::string path);

// Folders of the machine root.
std::filesystem::path RegistryDir();  // <root>/registry
std::filesystem::path PipeDir();      // <root>/pipe

}  // namespace winsim
