// StartServiceW: the service's program is started detached (a session of its own, null standard
// handles, C:\Windows\System32 as its folder, no environment but the machine root and the
// sanitizers' settings) as the local system account or the service's account, with its start
// channel as descriptor 3. The start succeeds once the program's dispatcher took the start; it
// fails when the program ends first, or when no dispatcher answers within "ServicesPipeTimeout".
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/utf.h"
#include "winsim/accounts/accounts.h"
#include "winsim/core/kernel.h"
#include "winsim/core/machine.h"
#include "winsim/scm/api.h"
#include "winsim/scm/internal.h"
#include "winsim/scm/scm.h"

extern char** environ;

namespace winsim::scm::internal {
namespace {

constexpr DWORD kDefaultPipeTimeoutMs = 30000;
constexpr int kStartChannelFd = 3;
constexpr int kExecErrorFd = 4;

// The program and its arguments of an ImagePath: a quoted program or one up to the first blank,
// then arguments split at blanks, double quotes keeping blanks inside one.
std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> parts;
  std::string part;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) parts.push_back(part);
      part.clear();
      any = false;
    } else {
      part += c;
      any = true;
    }
  }
  if (any) parts.push_back(part);
  return parts;
}

bool IsSanitizerVariable(std::string_view entry) {
  size_t eq = entry.find('=');
  if (eq == std::string_view::npos) return false;
  std::string_view name = entry.substr(0, eq);
  return name.size() > 12 && name.substr(name.size() - 12) == "SAN_OPTIONS";
}

}  // namespace

std::string StartMessage(const std::vector<std::string>& strings) {
  std::string message = "WSCM";
  auto put = [&](uint32_t n) { message.append(reinterpret_cast<const char*>(&n), 4); };
  put(static_cast<uint32_t>(strings.size()));
  for (const std::string& s : strings) {
    put(static_cast<uint32_t>(s.size()));
    message += s;
  }
  return message;
}

namespace {

DWORD ErrnoToWindows(int err) {
  switch (err) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
  }
  return ERROR_GEN_FAILURE;
}

struct Identity {
  uid_t uid = 0;
  std::vector<gid_t> groups;
};

// Who the service runs as; ERROR_SERVICE_LOGON_FAILED when that account cannot log on. Only
// root can give a process another identity, or the system's.
DWORD LogOn(std::string_view name, Identity* identity) {
  if (geteuid() != 0) return ERROR_SERVICE_LOGON_FAILED;
  std::string account = ServiceText(name, u"ObjectName").value_or("LocalSystem");
  if (account.empty() || EqualFold(account, "LocalSystem")) return ERROR_SUCCESS;
  size_t slash = account.find('\\');
  auto user = accounts::FindUser(slash == std::string::npos ? account : account.substr(slash + 1));
  if (!user.ok() || !user->uid) return ERROR_SERVICE_LOGON_FAILED;
  auto password = StoredPassword(name);
  auto matches = accounts::CheckPassword(user->name, password.value_or(""));
  if (!password || !matches.ok() || !*matches) return ERROR_SERVICE_LOGON_FAILED;
  identity->uid = *user->uid;
  auto groups = accounts::GroupsOfMember(user->sid);
  if (groups.ok()) {
    for (const auto& group : *groups) {
      if (group.sid != kSidAdministrators) continue;
      // An administrator's service runs elevated, as a service's token is never filtered.
      auto egid = accounts::ElevationGid();
      if (egid.ok()) identity->groups.push_back(*egid);
    }
  }
  return ERROR_SUCCESS;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// One start at a time per machine: two would both find the service stopped.
class StartLock {
 public:
  StartLock() {
    mkdir(StateDir().c_str(), 0755);
    fd_.reset(
        open((StateDir() / "start.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd_.get() >= 0) flock(fd_.get(), LOCK_EX);
  }

 private:
  Fd fd_;
};

void RecordStopped(std::string_view name, DWORD exit_code) {
  RunState stopped;
  stopped.win32_exit_code = exit_code;
  (void)RecordRunState(name, stopped);
}

// Starts the program and waits for its dispatcher. Gives the Windows error, 0 on success.
DWORD StartProgram(std::string_view name, const std::vector<std::string>& main_args) {
  std::string image = ServiceText(name, u"ImagePath").value_or("");
  std::vector<std::string> command = SplitCommandLine(image);
  if (command.empty()) return ERROR_FILE_NOT_FOUND;
  std::filesystem::path program = MapWindowsPath(command[0]);
  struct stat st {};
  if (stat(program.parent_path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return ERROR_PATH_NOT_FOUND;
  }
  if (stat(program.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;

  Identity identity;
  if (DWORD rc = LogOn(name, &identity); rc != ERROR_SUCCESS) return rc;
  if (!PrepareServiceDir(name, identity.uid).ok()) return ERROR_ACCESS_DENIED;

  // Everything the children use is made before the fork: after it only plain system calls run.
  std::string program_path = program.string();
  std::vector<std::string> args = command;
  args[0] = program_path;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"WINSIM_ROOT=" + RootPath().string()};
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (IsSanitizerVariable(*e)) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string folder = MapWindowsPath("C:\\Windows\\System32").string();
  std::string message = StartMessage(main_args);

  int channel[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) return ERROR_GEN_FAILURE;
  Fd ours(channel[0]), theirs(channel[1]);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return ERROR_GEN_FAILURE;
  Fd report_in(report[0]), report_out(report[1]);
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return ERROR_GEN_FAILURE;
  Fd null_handle(null_fd);

  pid_t middle = fork();
  if (middle < 0) return ERROR_NOT_ENOUGH_MEMORY;
  if (middle == 0) {
    // The middle child only detaches: the service's process is its child, handed to init.
    setsid();
    pid_t service = fork();
    if (service == 0) {
      if (setgroups(identity.groups.size(), identity.groups.data()) != 0 ||
          setresgid(identity.uid, identity.uid, identity.uid) != 0 ||
          setresuid(identity.uid, identity.uid, identity.uid) != 0 || chdir(folder.c_str()) != 0) {
        int err = errno;
        (void)!write(report_out.get(), &err, sizeof(err));
        _exit(127);
      }
      dup2(null_handle.get(), 0);
      dup2(null_handle.get(), 1);
      dup2(null_handle.get(), 2);
      dup2(theirs.get(), kStartChannelFd);
      dup2(report_out.get(), kExecErrorFd);
      fcntl(kExecErrorFd, F_SETFD, FD_CLOEXEC);
      close_range(kExecErrorFd + 1, ~0U, 0);
      execve(argv[0], argv.data(), envp.data());
      int err = errno;
      (void)!write(kExecErrorFd, &err, sizeof(err));
      _exit(127);
    }
    int32_t pid = service;
    (void)!write(report_out.get(), &pid, sizeof(pid));
    _exit(service < 0 ? 1 : 0);
  }
  theirs.reset();
  report_out.reset();
  null_handle.reset();
  int32_t pid = -1;
  bool got_pid = ReadExactly(report_in.get(), &pid, sizeof(pid));
  while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (!got_pid || pid <= 0) return ERROR_NOT_ENOUGH_MEMORY;
  int exec_error = 0;
  if (ReadExactly(report_in.get(), &exec_error, sizeof(exec_error))) {
    return ErrnoToWindows(exec_error);
  }

  RunState pending;
  pending.state = SERVICE_START_PENDING;
  pending.pid = static_cast<DWORD>(pid);
  pending.start_time = ProcessStartTime(pending.pid);
  pending.wait_hint = 2000;
  (void)WriteLaunch(name, {pending.pid, pending.start_time});
  (void)RecordRunState(name, pending);
  // Only now may the dispatcher take the start: every state it reports comes after this one.
  if (write(ours.get(), message.data(), message.size()) != static_cast<ssize_t>(message.size())) {
    kill(pid, SIGKILL);
    RecordStopped(name, ERROR_PROCESS_ABORTED);
    return ERROR_PROCESS_ABORTED;
  }

  DWORD timeout = ControlValue(u"ServicesPipeTimeout").value_or(kDefaultPipeTimeoutMs);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    pollfd p{ours.get(), POLLIN, 0};
    int n = left > 0 ? poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000))) : 0;
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      char taken = 0;
      if (read(ours.get(), &taken, 1) == 1 && taken == 'S') return ERROR_SUCCESS;
      // The channel closed without the dispatcher's word: the program ended first.
      if (ProcessAlive(pending.pid, pending.start_time)) kill(pid, SIGKILL);
      RecordStopped(name, ERROR_PROCESS_ABORTED);
      return ERROR_PROCESS_ABORTED;
    }
    if (left <= 0) break;
  }
  // No dispatcher in time: the program is ended, as the manager ends it.
  kill(pid, SIGKILL);
  RecordStopped(name, ERROR_SERVICE_REQUEST_TIMEOUT);
  return ERROR_SERVICE_REQUEST_TIMEOUT;
}

}  // namespace
}  // namespace winsim::scm::internal

extern "C" {

BOOL WINAPI StartServiceW(SC_HANDLE service, DWORD num_service_args, LPCWSTR* service_arg_vectors) {
  namespace in = winsim::scm::internal;
  auto svc = winsim::LookupHandleAs<in::ServiceObject>(reinterpret_cast<HANDLE>(service));
  if (!svc) return in::Fail(ERROR_INVALID_HANDLE);
  if ((svc->granted() & SERVICE_START) == 0) return in::Fail(ERROR_ACCESS_DENIED);
  if (num_service_args > 0 && service_arg_vectors == nullptr) {
    return in::Fail(ERROR_INVALID_PARAMETER);
  }
  const std::string& name = svc->name();
  std::vector<std::string> main_args = {name};
  for (DWORD i = 0; i < num_service_args; ++i) {
    if (service_arg_vectors[i] == nullptr) return in::Fail(ERROR_INVALID_PARAMETER);
    main_args.push_back(core::Utf16ZToUtf8(service_arg_vectors[i]));
  }
  in::StartLock lock;
  if (!in::ServiceType(name)) return in::Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (in::ServiceDword(name, u"DeleteFlag").value_or(0) != 0) {
    return in::Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  }
  auto run = winsim::scm::CurrentRunState(name);
  if (run && run->state != SERVICE_STOPPED) return in::Fail(ERROR_SERVICE_ALREADY_RUNNING);
  if (in::ServiceDword(name, u"Start").value_or(SERVICE_DEMAND_START) == SERVICE_DISABLED) {
    return in::Fail(ERROR_SERVICE_DISABLED);
  }
  DWORD rc = in::StartProgram(name, main_args);
  if (rc != ERROR_SUCCESS) return in::Fail(rc);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // extern "C"
