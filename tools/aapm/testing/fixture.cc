#include "tools/aapm/testing/fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/logging/fileio/native_path.h"
#include "platform/logging/logging.h"
#include "settings/store.h"
#include "winsim/core/machine.h"

extern char** environ;

namespace aapm::tools::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The command line, through setpriv for another uid.
std::vector<std::string> Words(const std::string& path, const std::vector<std::string>& args,
                               uid_t uid, const std::vector<gid_t>& groups = {}) {
  std::vector<std::string> words;
  if (uid != 0) {
    const std::string id = std::to_string(uid);
    std::string group_option = "--clear-groups";
    for (size_t i = 0; i < groups.size(); ++i) {
      group_option = (i == 0 ? "--groups=" : group_option + ",") + std::to_string(groups[i]);
    }
    words = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, group_option};
  }
  words.push_back(path);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

// Spawns `words` with `actions`; -1 when it cannot be started.
pid_t Spawn(std::vector<std::string> words, posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int TempFile(std::string& name) {
  char tmpl[] = "/tmp/aapm-tool-XXXXXX";
  int fd = mkstemp(tmpl);
  name = tmpl;
  return fd;
}

}  // namespace

std::string ProgramPath(const std::string& program) {
  return std::string(OSTREL_BINARY_DIR) + "/bin/" + program;
}

ProgramResult RunTool(const std::string& tool, const std::vector<std::string>& args,
                      const RunOptions& options) {
  // A tool that ends before reading its input must not take the test down with it.
  static const bool kNoSigpipe = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)kNoSigpipe;
  ProgramResult result;
  std::string out_name, err_name;
  const int out_fd = TempFile(out_name);
  const int err_fd = TempFile(err_name);
  int in[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input) {
    if (pipe2(in, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // The files belong to root; a tool under another uid writes through the inherited ends.
  const pid_t pid = Spawn(Words(ProgramPath(tool), args, options.uid, options.groups), &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (options.input) {
    close(in[0]);
    if (pid > 0) {
      size_t done = 0;
      while (done < options.input->size()) {
        ssize_t n = write(in[1], options.input->data() + done, options.input->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
    }
    close(in[1]);
  }
  if (pid > 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = StatusOf(status);
  }
  close(out_fd);
  close(err_fd);
  result.out = ReadWhole(out_name);
  result.err = ReadWhole(err_name);
  unlink(out_name.c_str());
  unlink(err_name.c_str());
  return result;
}

void RunCases(const std::string& tool, const std::vector<ToolCase>& cases) {
  for (const ToolCase& c : cases) {
    std::string line = tool;
    for (const auto& a : c.args) line += " " + a;
    SCOPED_TRACE(line + " as uid " + std::to_string(c.options.uid));
    ProgramResult r = RunTool(tool, c.args, c.options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

std::unique_ptr<TerminalRun> TerminalRun::Start(const std::string& tool,
                                                const std::vector<std::string>& args) {
  std::unique_ptr<TerminalRun> run(new TerminalRun());
  run->leader_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (run->leader_ < 0 || grantpt(run->leader_) != 0 || unlockpt(run->leader_) != 0) {
    return nullptr;
  }
  run->follower_ = open(ptsname(run->leader_), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (run->follower_ < 0) return nullptr;
  termios t{};
  tcgetattr(run->follower_, &t);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tcsetattr(run->follower_, TCSANOW, &t);
  run->err_fd_ = TempFile(run->err_name_);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, run->follower_, 0);
  posix_spawn_file_actions_adddup2(&actions, run->follower_, 1);
  posix_spawn_file_actions_adddup2(&actions, run->err_fd_, 2);
  run->pid_ = Spawn(Words(ProgramPath(tool), args, 0), &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (run->pid_ < 0) return nullptr;
  return run;
}

TerminalRun::~TerminalRun() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (leader_ >= 0) close(leader_);
  if (follower_ >= 0) close(follower_);
  if (err_fd_ >= 0) close(err_fd_);
  if (!err_name_.empty()) unlink(err_name_.c_str());
}

bool TerminalRun::WaitForRawInput(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    termios t{};
    if (tcgetattr(follower_, &t) == 0 && (t.c_lflag & ICANON) == 0) return true;
    if (Clock::now() >= deadline) return false;
    Drain(5);
  }
}

void TerminalRun::Type(std::string_view keys) {
  ASSERT_EQ(write(leader_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

void TerminalRun::Drain(int timeout_ms) {
  pollfd p{leader_, POLLIN, 0};
  while (poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN) != 0) {
    char buf[512];
    ssize_t n = read(leader_, buf, sizeof(buf));
    if (n <= 0) return;
    output_.append(buf, static_cast<size_t>(n));
    timeout_ms = 0;
  }
}

ProgramResult TerminalRun::Finish(std::chrono::milliseconds timeout) {
  ProgramResult result;
  const auto deadline = Clock::now() + timeout;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) break;
    if (Clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    Drain(10);
  }
  pid_ = -1;
  Drain(0);
  result.status = StatusOf(status);
  result.out = output_;
  result.err = ReadWhole(err_name_);
  return result;
}

AapmWorld::AapmWorld(const WorldOptions& options) {
  if (options.enrolled) cloud.WriteClientSettings();
  EXPECT_TRUE(settings::SetSetting("ResourceID", false, std::string(kResourceId)).ok());
  if (options.feature) {
    EXPECT_TRUE(settings::SetSetting("FeatureAAPMEnabled", false, std::string("true")).ok());
  }
  if (!options.log_level.empty()) {
    EXPECT_TRUE(settings::SetSetting("LogLevel", false, options.log_level).ok());
  }
}

AapmWorld::~AapmWorld() {
  if (server) StopServer();
}

void AapmWorld::AddAccount(const std::string& id, const std::string& user,
                           const std::string& password, const std::string& column,
                           const std::string& target_id) {
  cloudsim::VaultAccount account;
  account.id = id;
  account.user = user;
  account.column = column;
  account.target_id = target_id;
  account.password = password;
  vault.AddAccount(account);
}

bool AapmWorld::StartServer() {
  auto started = aapm::server::testing::ServerProcess::Start();
  EXPECT_TRUE(started.ok()) << started.error().text();
  if (!started.ok()) return false;
  server = std::move(started).value();
  return true;
}

int AapmWorld::StopServer() {
  const int status = server->Stop();
  server.reset();
  return status;
}

std::string AapmWorld::AllLogs() const {
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(winsim::RootPath())) {
    if (entry.is_regular_file() && entry.path().extension() == ".log") {
      all += "==> " + entry.path().string() + "\n" + ReadWhole(entry.path());
    }
  }
  return all;
}

std::string AapmWorld::Log(const std::string& file) const {
  return ReadWhole(fileio::NativePath(logging::GetSystemLogPath()) / file);
}

std::vector<std::string> AapmWorld::FilesHolding(const std::string& text) const {
  std::vector<std::string> found;
  const std::filesystem::path root = winsim::RootPath();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    if (ReadWhole(entry.path()).find(text) != std::string::npos) {
      found.push_back(std::filesystem::relative(entry.path(), root).string());
    }
  }
  return found;
}

}  // namespace aapm::tools::testing
