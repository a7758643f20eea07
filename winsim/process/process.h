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
//
// A Windows process keeps the account and the program it was started with; a Linux process
// changes both when it executes another program (a set-user-id one among them). So the account
// and program of a process are taken, where the kernel recorded them, from what it recorded:
// the peer of a connected pipe end of this process is the account its socket was made under
// (SO_PEERCRED, SO_PEERGROUPS) and the program it ran when the connection was made. Any other
// process is read from /proc when it is opened, and a process whose real, effective and saved
// ids differ (a set-user-id program at work) stands for no account at all.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "winsim/core/wintypes.h"

namespace winsim {

// The account a process acts as, as the stand-in builds its token from.
struct ProcessCredentials {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary
};

// What a handle from OpenProcess (or the current-process pseudo handle) stands for: the
// process id, the rights it was opened with, and the account it acted as when it was opened
// (none when Linux shows no single one). Empty for any other handle.
struct ProcessHandleInfo {
  DWORD pid = 0;
  DWORD access = 0;
  std::optional<ProcessCredentials> credentials;
};
std::optional<ProcessHandleInfo> ProcessHandleInfoOf(HANDLE process);

// What the kernel recorded of the process at the other end of a connected pipe end: kept while
// the record lives (the pipe end holds it while it is connected), and what OpenProcess gives
// for that pid meanwhile. The newest record of a pid wins.
class PeerProcessRecord {
 public:
  PeerProcessRecord(pid_t pid, ProcessCredentials credentials, std::optional<std::string> image);
  ~PeerProcessRecord();
  PeerProcessRecord(const PeerProcessRecord&) = delete;
  PeerProcessRecord& operator=(const PeerProcessRecord&) = delete;

  pid_t pid() const { return pid_; }
  const ProcessCredentials& credentials() const { return credentials_; }
  // The program (as a Windows path) when the connection was made; none when it was not
  // readable then.
  const std::optional<std::string>& image() const { return image_; }

 private:
  const pid_t pid_;
  const ProcessCredentials credentials_;
  const std::optional<std::string> image_;
};

// The program of process `pid` now, as a Windows path; none when Linux does not show it.
std::optional<std::string> ProcessImageNow(pid_t pid);

std::string WindowsPathForLinuxPath(const std::filesystem::path& linux_path);

}  // namespace winsim
