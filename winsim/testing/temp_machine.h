// Test fixtures: a machine of its own for each test, and children run as another account.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "winsim/init/init.h"

namespace winsim::testing {

// A fresh machine in a temporary folder, made current for this process (and, through
// WINSIM_ROOT, for the processes it starts); removed again at the end of the test. A machine
// that cannot be made leaves no folder behind: the test aborts with the reason.
class TempMachine {
 public:
  explicit TempMachine(const InitOptions& options = {});
  ~TempMachine();
  TempMachine(const TempMachine&) = delete;
  TempMachine& operator=(const TempMachine&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// A folder of the test's own under /tmp (mkdtemp: no name another process could guess and
// make first), removed with what it holds at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An administrator of the current machine bound to a uid, as `winsim user add NAME --uid UID
// --admin` makes one. Run with no supplementary groups it has a filtered token (Administrators
// for deny only); run with `elevated` (the machine's elevation gid, which `winsim runas
// --elevated` gives) it is an elevated administrator that is not the local system account.
struct Administrator {
  uid_t uid = 0;
  std::vector<gid_t> elevated;
};
Administrator AddAdministrator(const std::string& name, uid_t uid);

// Runs `body` in a forked child with real and effective uid and gid `uid` (and the given
// supplementary groups) and returns its exit status, or 128 + the signal that ended it.
// The child never returns into the test framework.
int RunAsUid(uid_t uid, const std::function<int()>& body, const std::vector<gid_t>& groups = {});

// Runs `body` in a forked child as this user and returns its exit status (as above).
int RunInChild(const std::function<int()>& body);

// A child forked at construction that waits, as `uid` (with the supplementary `groups`), and
// runs `body` on this process's machine only when Run is called. For a check as another account
// while a server under test runs in this process: a child forked then (RunAsUid) could find a
// lock that one of the server's threads held at the fork (the allocator's, the log's) held for
// ever. So make it while this process has no other thread: before the server starts, and
// before the log opens (opening it starts a thread); a fixture makes it among its first
// members (before the machine, too, if need be: Run hands the child the machine's root).
class PreforkedChild {
 public:
  PreforkedChild(uid_t uid, std::function<int()> body, const std::vector<gid_t>& groups = {});
  ~PreforkedChild();  // a child never run ends without running `body`
  PreforkedChild(const PreforkedChild&) = delete;
  PreforkedChild& operator=(const PreforkedChild&) = delete;

  // Lets the child run `body` on the current machine and gives its exit status (as RunAsUid
  // does), or -1 when it had not ended within `limit` (it is killed) or was run already.
  int Run(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  pid_t pid_ = -1;
  int go_ = -1;  // the machine's root is written here; closed without it, the child ends unrun
};

inline constexpr uid_t kNobodyUid = 65534;

struct ProgramResult {
  int status = -1;  // exit status, or 128 + the signal that ended it
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a program as a separate process (as `uid` with the supplementary `groups` when `uid` is
// not 0) with standard input from /dev/null (or, when `input` is not empty, from a file that
// holds it), and collects its exit status and both outputs. `argv0` is the name it is run
// under; `root`, when given, is its WINSIM_ROOT instead of this process's.
ProgramResult RunProgram(const std::string& path, const std::string& argv0,
                         const std::vector<std::string>& args, uid_t uid = 0,
                         const char* root = nullptr, const std::vector<gid_t>& groups = {},
                         const std::string& input = "");

}  // namespace winsim::testing
