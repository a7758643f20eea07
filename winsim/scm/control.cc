// ControlService and the machine's shutdown: a control reaches a running service through its
// dispatcher's control socket, which answers with the handler's result and the service's status.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/format.h"
#include "winsim/core/kernel.h"
#include "winsim/scm/api.h"
#include "winsim/scm/internal.h"
#include "winsim/scm/scm.h"

namespace winsim::scm {
namespace internal {
namespace {

std::atomic<int64_t> control_timeout_ms{30000};

// Reads exactly `size` bytes before `deadline`; false on an end, an error or the deadline.
bool ReadBefore(int fd, void* data, size_t size, std::chrono::steady_clock::time_point deadline) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    int n = poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
    if (n < 0 && errno != EINTR) return false;
    if (n <= 0) continue;
    ssize_t got = read(fd, p, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

std::chrono::milliseconds ControlTimeout() {
  return std::chrono::milliseconds(control_timeout_ms.load());
}

}  // namespace internal

void SetControlTimeoutForTesting(std::chrono::milliseconds timeout) {
  internal::control_timeout_ms = timeout.count();
}

DWORD SendControl(std::string_view name, DWORD control, SERVICE_STATUS* status) {
  using namespace internal;
  std::string path = ControlSocketPath(name).string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return ERROR_SERVICE_NOT_ACTIVE;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ERROR_NOT_ENOUGH_MEMORY;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return ERROR_SERVICE_NOT_ACTIVE;
  }
  auto deadline = std::chrono::steady_clock::now() + ControlTimeout();
  ControlReply reply;
  bool ok = send(fd, &control, sizeof(control), MSG_NOSIGNAL) == sizeof(control) &&
            ReadBefore(fd, &reply, sizeof(reply), deadline);
  close(fd);
  if (!ok) return ERROR_SERVICE_REQUEST_TIMEOUT;
  if (status != nullptr) *status = reply.status;
  return reply.result;
}

std::vector<std::string> ShutdownServices() {
  using namespace internal;
  std::vector<std::string> lines;
  if (geteuid() != 0) {
    lines.push_back("only the system shuts the machine down");
    return lines;
  }
  std::vector<std::string> told;
  for (const std::string& name : ServiceNames()) {
    auto run = CurrentRunState(name);
    if (!run || run->state == SERVICE_STOPPED) continue;
    if ((run->controls_accepted & SERVICE_ACCEPT_SHUTDOWN) == 0) {
      lines.push_back(core::Format("%s: does not accept SHUTDOWN", name));
      continue;
    }
    DWORD rc = SendControl(name, SERVICE_CONTROL_SHUTDOWN, nullptr);
    if (rc != ERROR_SUCCESS) {
      lines.push_back(core::Format("%s: SHUTDOWN failed %d", name, rc));
      continue;
    }
    told.push_back(name);
  }
  DWORD wait_ms = ControlValue(u"WaitToKillServiceTimeout").value_or(20000);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (const std::string& name : told) {
    for (;;) {
      auto run = CurrentRunState(name);
      if (!run || run->state == SERVICE_STOPPED) {
        lines.push_back(core::Format("%s: STOPPED", name));
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        lines.push_back(
            core::Format("%s: still %s after %d ms", name, StateName(run->state), wait_ms));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return lines;
}

}  // namespace winsim::scm

extern "C" {

BOOL WINAPI ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS service_status) {
  namespace in = winsim::scm::internal;
  auto svc = winsim::LookupHandleAs<in::ServiceObject>(reinterpret_cast<HANDLE>(service));
  if (!svc) return in::Fail(ERROR_INVALID_HANDLE);
  // The shutdown is the manager's own; pause, continue and user codes are not served.
  ACCESS_MASK needed = 0;
  if (control == SERVICE_CONTROL_STOP) {
    needed = SERVICE_STOP;
  } else if (control == SERVICE_CONTROL_INTERROGATE) {
    needed = SERVICE_INTERROGATE;
  } else {
    return in::Fail(ERROR_INVALID_PARAMETER);
  }
  if (service_status == nullptr) return in::Fail(ERROR_INVALID_ADDRESS);
  if ((svc->granted() & needed) == 0) return in::Fail(ERROR_ACCESS_DENIED);
  auto run = winsim::scm::CurrentRunState(svc->name());
  if (!run || run->state == SERVICE_STOPPED) return in::Fail(ERROR_SERVICE_NOT_ACTIVE);
  if (run->state == SERVICE_START_PENDING || run->state == SERVICE_STOP_PENDING) {
    return in::Fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  }
  if (control == SERVICE_CONTROL_STOP && (run->controls_accepted & SERVICE_ACCEPT_STOP) == 0) {
    return in::Fail(ERROR_INVALID_SERVICE_CONTROL);
  }
  SERVICE_STATUS status{};
  DWORD rc = winsim::scm::SendControl(svc->name(), control, &status);
  if (rc == ERROR_SUCCESS || rc == ERROR_INVALID_SERVICE_CONTROL) *service_status = status;
  if (rc != ERROR_SUCCESS) return in::Fail(rc);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // extern "C"
