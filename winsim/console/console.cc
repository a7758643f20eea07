// The console on a terminal: a standard handle stands for descriptor 0, 1 or 2, and it is a
// console exactly when that descriptor is a terminal. The three input modes that the system
// changes map onto termios: processed input onto ISIG (Ctrl-C as a signal), line input onto
// ICANON and echo onto ECHO. Other mode bits are kept per handle so that a mode read back is
// the mode set, as on Windows.
#include "winsim/console/console.h"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <mutex>

#include "winsim/console/api.h"
#include "winsim/core/handles.h"
#include "winsim/core/kernel.h"

namespace winsim {
namespace {

constexpr DWORD kInputModeMask = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
// Windows' own default for the bits termios has no word for.
constexpr DWORD kDefaultInputExtras =
    ENABLE_INSERT_MODE | ENABLE_QUICK_EDIT_MODE | ENABLE_EXTENDED_FLAGS | ENABLE_MOUSE_INPUT;

// A standard stream is what a child process started without handles of its own inherits.
class StdStream : public FdObject {
 public:
  explicit StdStream(int fd) : fd_(fd) {}
  int fd() const override { return fd_; }

  std::mutex mu;
  DWORD extras = kDefaultInputExtras;  // guarded by mu

 private:
  int fd_;
};

std::mutex& TableMutex() {
  static std::mutex mu;
  return mu;
}
std::array<HANDLE, 3>& Table() {
  static std::array<HANDLE, 3> handles{};
  return handles;
}

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

}  // namespace

int StdHandleDescriptor(HANDLE handle) {
  auto stream = LookupHandleAs<StdStream>(handle);
  return stream ? stream->fd() : -1;
}

}  // namespace winsim

extern "C" {

HANDLE WINAPI GetStdHandle(DWORD std_handle) {
  int fd;
  switch (std_handle) {
    case STD_INPUT_HANDLE:
      fd = 0;
      break;
    case STD_OUTPUT_HANDLE:
      fd = 1;
      break;
    case STD_ERROR_HANDLE:
      fd = 2;
      break;
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return INVALID_HANDLE_VALUE;
  }
  std::lock_guard lock(winsim::TableMutex());
  HANDLE& slot = winsim::Table()[fd];
  // A handle closed by its holder is made again, as the table no longer knows it.
  if (slot == nullptr || !winsim::LookupHandleAs<winsim::StdStream>(slot)) {
    slot = winsim::InsertHandle(std::make_shared<winsim::StdStream>(fd), HANDLE_FLAG_INHERIT);
  }
  return slot;
}

BOOL WINAPI GetConsoleMode(HANDLE console, LPDWORD mode) {
  auto stream = winsim::LookupHandleAs<winsim::StdStream>(console);
  if (!stream) return winsim::Fail(ERROR_INVALID_HANDLE);
  if (mode == nullptr) return winsim::Fail(ERROR_NOACCESS);
  termios t{};
  if (tcgetattr(stream->fd(), &t) != 0) return winsim::Fail(ERROR_INVALID_HANDLE);
  if (stream->fd() != 0) {
    *mode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
    return TRUE;
  }
  DWORD m = 0;
  if (t.c_lflag & ISIG) m |= ENABLE_PROCESSED_INPUT;
  if (t.c_lflag & ICANON) m |= ENABLE_LINE_INPUT;
  if (t.c_lflag & ECHO) m |= ENABLE_ECHO_INPUT;
  std::lock_guard lock(stream->mu);
  *mode = m | stream->extras;
  return TRUE;
}

BOOL WINAPI SetConsoleMode(HANDLE console, DWORD mode) {
  auto stream = winsim::LookupHandleAs<winsim::StdStream>(console);
  if (!stream) return winsim::Fail(ERROR_INVALID_HANDLE);
  termios t{};
  if (tcgetattr(stream->fd(), &t) != 0) return winsim::Fail(ERROR_INVALID_HANDLE);
  if (stream->fd() != 0) return TRUE;  // output modes change nothing on a terminal
  // Windows refuses echo without line input.
  if ((mode & ENABLE_ECHO_INPUT) && !(mode & ENABLE_LINE_INPUT)) {
    return winsim::Fail(ERROR_INVALID_PARAMETER);
  }
  auto set = [&](tcflag_t flag, bool on) {
    if (on) {
      t.c_lflag |= flag;
    } else {
      t.c_lflag &= ~flag;
    }
  };
  set(ISIG, mode & ENABLE_PROCESSED_INPUT);
  set(ICANON, mode & ENABLE_LINE_INPUT);
  set(ECHO, mode & ENABLE_ECHO_INPUT);
  if (!(mode & ENABLE_LINE_INPUT)) {
    // Raw input hands over each byte as it is typed.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
  }
  if (tcsetattr(stream->fd(), TCSANOW, &t) != 0) return winsim::Fail(ERROR_GEN_FAILURE);
  std::lock_guard lock(stream->mu);
  stream->extras = mode & ~winsim::kInputModeMask;
  return TRUE;
}

}  // extern "C"
