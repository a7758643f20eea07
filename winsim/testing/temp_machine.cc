#include "winsim/testing/temp_machine.h"

#include <grp.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "winsim/core/machine.h"

namespace winsim::testing {

TempMachine::TempMachine(const InitOptions& options) {
  char tmpl[] = "/tmp/winsim-test-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (dir == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  root_ = dir;
  // Children started by the test must find the same machine.
  setenv("WINSIM_ROOT", dir, 1);
  SetRootForTesting(root_);
  auto st = InitMachine(options);
  if (!st.ok()) {
    std::fprintf(stderr, "winsim init failed: %s\n", st.error().text().c_str());
    std::abort();
  }
}

TempMachine::~TempMachine() {
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

namespace {
int WaitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
}  // namespace

int RunAsUid(uid_t uid, const std::function<int()>& body, const std::vector<gid_t>& groups) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (setgroups(groups.size(), groups.data()) != 0 || setresgid(uid, uid, uid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
      std::perror("dropping to uid");
      _exit(126);
    }
    int code = body();
    std::fflush(nullptr);
    _exit(code);
  }
  return WaitChild(pid);
}

int RunInChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int code = body();
    std::fflush(nullptr);
    _exit(code);
  }
  return WaitChild(pid);
}

}  // namespace winsim::testing
