// SetConsoleCtrlHandler: SIGINT is the console's Ctrl-C. The signal handler only wakes a thread
// of the process, which runs the registered routines as Windows runs them, on a thread of their
// own.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "winsim/console/api.h"
#include "winsim/core/kernel.h"

namespace {

struct CtrlState {
  std::mutex mu;  // guards the fields below
  std::vector<PHANDLER_ROUTINE> handlers;
  bool ignore_ctrl_c = false;
  bool started = false;
};

CtrlState& State() {
  static CtrlState* state = new CtrlState;
  return *state;
}

int wake_fds[2] = {-1, -1};

void OnSigint(int) {
  int saved = errno;
  const char event = CTRL_C_EVENT;
  (void)!write(wake_fds[1], &event, 1);
  errno = saved;
}

void RunHandlers() {
  for (;;) {
    char event = 0;
    ssize_t n = read(wake_fds[0], &event, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::vector<PHANDLER_ROUTINE> handlers;
    bool ignore;
    {
      CtrlState& s = State();
      std::lock_guard lock(s.mu);
      handlers = s.handlers;
      ignore = s.ignore_ctrl_c;
    }
    if (ignore) continue;
    bool handled = false;
    for (auto it = handlers.rbegin(); it != handlers.rend() && !handled; ++it) {
      handled = (*it)(static_cast<DWORD>(event)) != FALSE;
    }
    if (!handled) {
      // Nobody took it: the default, which ends the process.
      signal(SIGINT, SIG_DFL);
      raise(SIGINT);
    }
  }
}

// Called with the state's lock held.
bool StartWatching(CtrlState& s) {
  if (s.started) return true;
  if (pipe2(wake_fds, O_CLOEXEC) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnSigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &action, nullptr) != 0) return false;
  std::thread(RunHandlers).detach();
  s.started = true;
  return true;
}

}  // namespace

extern "C" {

BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler_routine, BOOL add) {
  CtrlState& s = State();
  std::lock_guard lock(s.mu);
  if (handler_routine == nullptr) {
    s.ignore_ctrl_c = add != FALSE;
  } else if (add) {
    s.handlers.push_back(handler_routine);
  } else {
    auto it = std::find(s.handlers.rbegin(), s.handlers.rend(), handler_routine);
    if (it == s.handlers.rend()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    s.handlers.erase(std::next(it).base());
  }
  if (!StartWatching(s)) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
