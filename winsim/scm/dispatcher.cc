// The service's side of the manager: StartServiceCtrlDispatcherW takes the start from the start
// channel (descriptor 3, which a program started from a console does not have), runs the
// service's ServiceMain on a thread of its own and serves the control socket on the calling
// thread, where each control's HandlerEx runs; RegisterServiceCtrlHandlerExW and SetServiceStatus
// keep the service's status and its record. A control is served only when the peer's token, as
// the kernel recorded it at connect, holds the right the service's descriptor asks for it.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/utf.h"
#include "winsim/core/kernel.h"
#include "winsim/scm/api.h"
#include "winsim/scm/internal.h"
#include "winsim/scm/scm.h"
#include "winsim/security/security.h"

namespace winsim::scm::internal {
namespace {

constexpr int kStartChannelFd = 3;
constexpr uint32_t kMaxStartStrings = 64;
constexpr int kStartMessageWaitMs = 10000;
constexpr uint32_t kMaxStartString = 32 * 1024;
// How long the dispatcher waits for ServiceMain to return after the service reported stopped.
constexpr auto kMainGrace = std::chrono::seconds(2);

struct Dispatcher {
  std::mutex mu;  // guards every field below
  std::condition_variable cond;
  std::string name;
  LPHANDLER_FUNCTION_EX handler = nullptr;
  LPVOID context = nullptr;
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 0};
  bool stopped = false;
  bool main_returned = false;
  int wake_write = -1;  // the control loop's wake-up pipe
};

std::mutex dispatcher_mu;  // guards `current`
std::mutex record_mu;      // one status record written at a time, in the order reported
Dispatcher* current = nullptr;

Dispatcher* Current() {
  std::lock_guard lock(dispatcher_mu);
  return current;
}

// The start the manager wrote on descriptor 3 before the program ran, or none when the
// descriptor is not a start channel of the system (a console run).
std::optional<std::vector<std::string>> TakeStart() {
  struct stat st {};
  if (fstat(kStartChannelFd, &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  ucred peer{};
  socklen_t len = sizeof(peer);
  if (getsockopt(kStartChannelFd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != 0) {
    return std::nullopt;
  }
  // The channel is one end of a socket pair: a socket inherited from elsewhere has a named end.
  sockaddr_un self{}, other{};
  socklen_t self_len = sizeof(self), other_len = sizeof(other);
  if (getsockname(kStartChannelFd, reinterpret_cast<sockaddr*>(&self), &self_len) != 0 ||
      getpeername(kStartChannelFd, reinterpret_cast<sockaddr*>(&other), &other_len) != 0 ||
      self.sun_family != AF_UNIX || self_len > sizeof(sa_family_t) ||
      other_len > sizeof(sa_family_t)) {
    return std::nullopt;
  }
  // The manager writes the start once it has recorded the service as start-pending.
  pollfd p{kStartChannelFd, POLLIN, 0};
  if (poll(&p, 1, kStartMessageWaitMs) != 1) return std::nullopt;
  char magic[4];
  if (recv(kStartChannelFd, magic, 4, MSG_PEEK | MSG_DONTWAIT) != 4 ||
      std::memcmp(magic, "WSCM", 4) != 0) {
    return std::nullopt;
  }
  fcntl(kStartChannelFd, F_SETFD, FD_CLOEXEC);
  uint32_t count = 0;
  if (!ReadExactly(kStartChannelFd, magic, 4) || !ReadExactly(kStartChannelFd, &count, 4) ||
      count == 0 || count > kMaxStartStrings) {
    return std::nullopt;
  }
  std::vector<std::string> strings;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size = 0;
    if (!ReadExactly(kStartChannelFd, &size, 4) || size > kMaxStartString) return std::nullopt;
    std::string s(size, '\0');
    if (!ReadExactly(kStartChannelFd, s.data(), size)) return std::nullopt;
    strings.push_back(std::move(s));
  }
  return strings;
}

int ListenControl(const std::string& name) {
  std::string path = ControlSocketPath(name).string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  unlink(path.c_str());
  // Any account may connect (interrogation is everyone's right); each control is checked.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
      chmod(path.c_str(), 0666) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

DWORD RightForControl(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      return SERVICE_STOP;
    case SERVICE_CONTROL_INTERROGATE:
      return SERVICE_INTERROGATE;
  }
  return 0;
}

// One control from one connection: the peer is checked, the handler runs here, the answer goes
// back with the status as it stands after the handler.
void ServeControl(Dispatcher& d, int conn) {
  ControlReply reply;
  pollfd p{conn, POLLIN, 0};
  DWORD control = 0;
  if (poll(&p, 1, 1000) <= 0 || !ReadExactly(conn, &control, sizeof(control))) return;
  bool allowed = false;
  if (auto peer = SocketPeerOf(conn)) {
    const ProcessCredentials& c = peer->credentials;
    auto token = TokenForCredentials(c.uid, c.gid, c.groups);
    if (control == SERVICE_CONTROL_SHUTDOWN) {
      allowed = TokenIsSystem(*token);
    } else if (DWORD right = RightForControl(control); right != 0) {
      allowed = AccessCheckSddl(*token, kServiceSddl, right, kServiceMapping);
    }
  }
  LPHANDLER_FUNCTION_EX handler = nullptr;
  LPVOID context = nullptr;
  DWORD accepted = 0;
  {
    std::lock_guard lock(d.mu);
    handler = d.handler;
    context = d.context;
    accepted = d.status.dwControlsAccepted;
  }
  if (!allowed) {
    reply.result = ERROR_ACCESS_DENIED;
  } else if (handler == nullptr) {
    reply.result = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  } else if ((control == SERVICE_CONTROL_STOP && (accepted & SERVICE_ACCEPT_STOP) == 0) ||
             (control == SERVICE_CONTROL_SHUTDOWN && (accepted & SERVICE_ACCEPT_SHUTDOWN) == 0)) {
    reply.result = ERROR_INVALID_SERVICE_CONTROL;
  } else {
    reply.result = handler(control, 0, nullptr, context);
  }
  {
    std::lock_guard lock(d.mu);
    reply.status = d.status;
  }
  (void)!send(conn, &reply, sizeof(reply), MSG_NOSIGNAL);
}

}  // namespace
}  // namespace winsim::scm::internal

extern "C" {

BOOL WINAPI StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* service_start_table) {
  namespace in = winsim::scm::internal;
  if (service_start_table == nullptr || service_start_table[0].lpServiceProc == nullptr) {
    return in::Fail(ERROR_INVALID_PARAMETER);
  }
  if (in::Current() != nullptr) return in::Fail(ERROR_SERVICE_ALREADY_RUNNING);
  auto start = in::TakeStart();
  if (!start) return in::Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);

  in::Dispatcher d;
  d.name = (*start)[0];
  int listen_fd = in::ListenControl(d.name);
  int wake[2];
  if (listen_fd < 0 || pipe2(wake, O_CLOEXEC) != 0) {
    if (listen_fd >= 0) close(listen_fd);
    close(in::kStartChannelFd);
    return in::Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  }
  d.wake_write = wake[1];
  {
    std::lock_guard lock(in::dispatcher_mu);
    in::current = &d;
  }
  // The service's arguments live as long as ServiceMain may read them.
  auto* wide = new std::vector<std::u16string>();
  for (const auto& s : *start) wide->push_back(core::Utf8ToUtf16(s));
  auto* argv = new std::vector<LPWSTR>();
  for (auto& w : *wide) argv->push_back(w.data());
  LPSERVICE_MAIN_FUNCTIONW main_proc = service_start_table[0].lpServiceProc;
  std::thread main_thread([&d, main_proc, argv] {
    main_proc(static_cast<DWORD>(argv->size()), argv->data());
    std::lock_guard lock(d.mu);
    d.main_returned = true;
    d.cond.notify_all();
  });
  // The start is taken: StartServiceW returns.
  const char taken = 'S';
  (void)!write(in::kStartChannelFd, &taken, 1);
  close(in::kStartChannelFd);

  for (;;) {
    {
      std::lock_guard lock(d.mu);
      if (d.stopped) break;
    }
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) {
      char drain[16];
      (void)!read(wake[0], drain, sizeof(drain));
    }
    if (fds[0].revents & POLLIN) {
      int conn = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn >= 0) {
        in::ServeControl(d, conn);
        close(conn);
      }
    }
  }
  close(listen_fd);
  bool returned;
  {
    std::unique_lock lock(d.mu);
    returned = d.cond.wait_for(lock, in::kMainGrace, [&] { return d.main_returned; });
  }
  if (returned) {
    main_thread.join();
    delete argv;
    delete wide;
  } else {
    // A ServiceMain that goes on after its service stopped is not waited for, as on Windows;
    // the process ends around it.
    main_thread.detach();
  }
  {
    std::lock_guard lock(in::dispatcher_mu);
    in::current = nullptr;
    d.wake_write = -1;
  }
  close(wake[0]);
  close(wake[1]);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerExW(LPCWSTR service_name,
                                                           LPHANDLER_FUNCTION_EX handler_proc,
                                                           LPVOID context) {
  namespace in = winsim::scm::internal;
  if (service_name == nullptr || handler_proc == nullptr) {
    return (in::Fail(ERROR_INVALID_PARAMETER), nullptr);
  }
  in::Dispatcher* d = in::Current();
  if (d == nullptr) return (in::Fail(ERROR_SERVICE_DOES_NOT_EXIST), nullptr);
  std::lock_guard lock(d->mu);
  d->handler = handler_proc;
  d->context = context;
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<SERVICE_STATUS_HANDLE>(d);
}

BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE status_handle, LPSERVICE_STATUS service_status) {
  namespace in = winsim::scm::internal;
  in::Dispatcher* d = in::Current();
  if (d == nullptr || reinterpret_cast<in::Dispatcher*>(status_handle) != d) {
    return in::Fail(ERROR_INVALID_HANDLE);
  }
  if (service_status == nullptr) return in::Fail(ERROR_INVALID_ADDRESS);
  const SERVICE_STATUS s = *service_status;
  const DWORD own = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
  if (s.dwCurrentState < SERVICE_STOPPED || s.dwCurrentState > SERVICE_PAUSED ||
      (s.dwServiceType & ~own) != 0 || (s.dwServiceType & SERVICE_WIN32_OWN_PROCESS) == 0) {
    return in::Fail(ERROR_INVALID_DATA);
  }
  winsim::scm::RunState record;
  record.state = s.dwCurrentState;
  record.pid = GetCurrentProcessId();
  record.controls_accepted = s.dwControlsAccepted;
  record.win32_exit_code = s.dwWin32ExitCode;
  record.service_exit_code = s.dwServiceSpecificExitCode;
  record.check_point = s.dwCheckPoint;
  record.wait_hint = s.dwWaitHint;
  record.start_time = winsim::scm::ProcessStartTime(record.pid);
  std::string name;
  {
    std::lock_guard lock(d->mu);
    name = d->name;
  }
  const bool stopped = s.dwCurrentState == SERVICE_STOPPED;
  std::lock_guard record_lock(in::record_mu);
  {
    // The dispatcher answers controls from this status: it must be in force before the record
    // tells a controller that the service runs and accepts them.
    std::lock_guard lock(d->mu);
    d->status = s;
  }
  // Once it reads as stopped, nothing of the running service is left to find.
  if (stopped) unlink(in::ControlSocketPath(name).c_str());
  if (stopped && geteuid() == 0 && in::ServiceDword(name, u"DeleteFlag").value_or(0) != 0) {
    // A service marked for deletion goes now (an account's service leaves that to the
    // manager's next look, which finds it stopped).
    in::RemoveService(name);
  } else {
    auto st = winsim::scm::RecordRunState(name, record);
    if (!st.ok()) return in::Fail(st.error().windows_code().value_or(ERROR_ACCESS_DENIED));
  }
  std::lock_guard lock(d->mu);
  if (stopped) {
    d->stopped = true;
    const char wake = 'w';
    (void)!write(d->wake_write, &wake, 1);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // extern "C"
