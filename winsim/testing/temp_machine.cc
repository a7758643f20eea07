#include "winsim/testing/temp_machine.h"

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "winsim/accounts/accounts.h"
#include "winsim/core/machine.h"
#include "winsim/scm/scm.h"

namespace winsim::testing {

namespace {
std::filesystem::path MakeTempDir(const char* prefix) {
  std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
  const char* dir = mkdtemp(tmpl.data());
  if (dir == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return dir;
}
}  // namespace

TempMachine::TempMachine(const InitOptions& options) : root_(MakeTempDir("winsim-test")) {
  // Children started by the test must find the same machine.
  setenv("WINSIM_ROOT", root_.c_str(), 1);
  SetRootForTesting(root_);
  auto st = InitMachine(options);
  if (!st.ok()) {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    std::fprintf(stderr, "winsim init failed: %s\n", st.error().text().c_str());
    std::abort();
  }
}

TempMachine::~TempMachine() {
  // A service the test started and left running would outlive the machine it runs on.
  winsim::scm::EndServicesLeftRunning();
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

TempDir::TempDir() : path_(MakeTempDir("ostrel-test")) {}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Administrator AddAdministrator(const std::string& name, uid_t uid) {
  accounts::NewUser user;
  user.name = name;
  auto made = accounts::CreateUser(user);
  auto egid = accounts::ElevationGid();
  if (!made.ok() || !accounts::BindUid(name, uid).ok() ||
      !accounts::AddMember("Administrators", made->sid).ok() || !egid.ok()) {
    std::fprintf(stderr, "making the administrator %s failed\n", name.c_str());
    std::abort();
  }
  return Administrator{uid, {*egid}};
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

namespace {
std::string Slurp(const char* name) {
  std::ifstream in(name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

ProgramResult RunProgram(const std::string& path, const std::string& argv0,
                         const std::vector<std::string>& args, uid_t uid, const char* root,
                         const std::vector<gid_t>& groups, const std::string& input) {
  char out_name[] = "/tmp/winsim-program-out-XXXXXX";
  char err_name[] = "/tmp/winsim-program-err-XXXXXX";
  char in_name[] = "/tmp/winsim-program-in-XXXXXX";
  int out_fd = mkstemp(out_name);
  int err_fd = mkstemp(err_name);
  int in_fd = -1;
  if (!input.empty()) {
    in_fd = mkstemp(in_name);
    if (in_fd >= 0) {
      (void)!write(in_fd, input.data(), input.size());
      lseek(in_fd, 0, SEEK_SET);
    }
  }
  // Everything the child uses is made before the fork: other threads of this process (a
  // server under test) may hold the allocator's locks at the fork, so the child makes only
  // system calls until the program runs.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(argv0.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string root_entry = root != nullptr ? std::string("WINSIM_ROOT=") + root : "";
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    if (root == nullptr || std::strncmp(*e, "WINSIM_ROOT=", 12) != 0) envp.push_back(*e);
  }
  if (root != nullptr) envp.push_back(const_cast<char*>(root_entry.c_str()));
  envp.push_back(nullptr);
  auto body = [&] {
    int null_fd = in_fd >= 0 ? in_fd : open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
    return 127;
  };
  ProgramResult result;
  result.status = uid == 0 ? RunInChild(body) : RunAsUid(uid, body, groups);
  result.out = Slurp(out_name);
  result.err = Slurp(err_name);
  close(out_fd);
  close(err_fd);
  unlink(out_name);
  unlink(err_name);
  if (in_fd >= 0) {
    close(in_fd);
    unlink(in_name);
  }
  return result;
}

}  // namespace winsim::testing
