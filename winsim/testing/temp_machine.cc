#include "winsim/testing/temp_machine.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

PreforkedChild::PreforkedChild(uid_t uid, std::function<int()> body,
                               const std::vector<gid_t>& groups) {
  int go[2];
  if (pipe2(go, O_CLOEXEC) != 0) return;
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    close(go[1]);
    if (setgroups(groups.size(), groups.data()) != 0 || setresgid(uid, uid, uid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
      std::perror("dropping to uid");
      _exit(126);
    }
    std::string root;
    char buf[512];
    ssize_t n;
    while ((n = read(go[0], buf, sizeof buf)) != 0) {
      if (n < 0 && errno != EINTR) _exit(125);
      if (n > 0) root.append(buf, static_cast<size_t>(n));
    }
    if (root.empty()) _exit(125);
    setenv("WINSIM_ROOT", root.c_str(), 1);
    SetRootForTesting(root);
    int code = body();
    std::fflush(nullptr);
    _exit(code);
  }
  close(go[0]);
  if (pid_ < 0) {
    close(go[1]);
    return;
  }
  go_ = go[1];
}

PreforkedChild::~PreforkedChild() {
  if (go_ >= 0) close(go_);
  if (pid_ > 0) WaitChild(pid_);
}

int PreforkedChild::Run(std::chrono::milliseconds limit) {
  if (pid_ <= 0 || go_ < 0) return -1;
  const std::string root = RootPath().string();
  bool sent = write(go_, root.data(), root.size()) == static_cast<ssize_t>(root.size());
  close(go_);
  go_ = -1;
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  bool ended = true;
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + limit;
    int ready;
    do {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      ready = poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    } while (ready < 0 && errno == EINTR);
    close(pidfd);
    ended = ready != 0;
    if (!ended) kill(pid_, SIGKILL);
  }
  int code = WaitChild(pid_);
  pid_ = -1;
  return sent && ended ? code : -1;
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
