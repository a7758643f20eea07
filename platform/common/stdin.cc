// Windows reads the standard input handle. The stand-in's ReadFile serves its own pipes only,
// so here the C runtime's descriptor 0 is read.
#include "platform/common/stdin.h"

#ifdef _WIN32
#include "platform/win32.h"
#include "platform/winapi/winapi.h"
#else
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/format.h"
#endif

namespace common {

core::Result<size_t> ReadStandardInput(char* buffer, size_t size) {
#ifdef _WIN32
  DWORD n = 0;
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, static_cast<DWORD>(size), &n, nullptr)) {
    DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE) return size_t{0};  // the writer of piped input is gone
    return winapi::SystemError(code);
  }
  return static_cast<size_t>(n);
#else
  for (;;) {
    ssize_t n = ::read(0, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    return core::Errorf("read /dev/stdin: %s", std::strerror(errno));
  }
#endif
}

}  // namespace common
