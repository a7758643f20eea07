#include "winsim/pipes/anonymous.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "winsim/core/kernel.h"
#include "winsim/pipes/api.h"

namespace winsim {
namespace {

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

DWORD InheritFlag(LPSECURITY_ATTRIBUTES attributes) {
  return attributes != nullptr && attributes->bInheritHandle ? HANDLE_FLAG_INHERIT : 0;
}

// A write to a pipe without a reader would raise SIGPIPE, which Windows has not: the signal is
// held back for this thread during the write and a pending one taken away.
ssize_t WriteWithoutSigpipe(int fd, const void* data, size_t size) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t n;
  do {
    n = write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  int saved = errno;
  if (n < 0 && saved == EPIPE) {
    timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

}  // namespace

FdFile::~FdFile() { close(fd_); }

BOOL FdFile::Read(void* buffer, DWORD to_read, DWORD* read, OVERLAPPED* overlapped) {
  if (read != nullptr) *read = 0;
  if (overlapped != nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if ((access_ & GENERIC_READ) == 0) return Fail(ERROR_ACCESS_DENIED);
  if (buffer == nullptr && to_read > 0) return Fail(ERROR_NOACCESS);
  if (to_read == 0) return TRUE;
  ssize_t n;
  do {
    n = ::read(fd_, buffer, to_read);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail(ERROR_GEN_FAILURE);
  if (n == 0 && kind_ == Kind::kPipeRead) return Fail(ERROR_BROKEN_PIPE);
  if (read != nullptr) *read = static_cast<DWORD>(n);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL FdFile::Write(const void* buffer, DWORD to_write, DWORD* written, OVERLAPPED* overlapped) {
  if (written != nullptr) *written = 0;
  if (overlapped != nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if ((access_ & GENERIC_WRITE) == 0) return Fail(ERROR_ACCESS_DENIED);
  if (buffer == nullptr && to_write > 0) return Fail(ERROR_NOACCESS);
  const char* data = static_cast<const char*>(buffer);
  DWORD done = 0;
  while (done < to_write) {
    ssize_t n = WriteWithoutSigpipe(fd_, data + done, to_write - done);
    if (n < 0) return Fail(errno == EPIPE ? ERROR_NO_DATA : ERROR_GEN_FAILURE);
    done += static_cast<DWORD>(n);
  }
  if (written != nullptr) *written = done;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

bool IsNullDeviceName(std::string_view name) {
  if (name.substr(0, 4) == "\\\\.\\") name.remove_prefix(4);
  if (name.size() != 3) return false;
  std::string upper;
  for (char c : name) upper.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
  return upper == "NUL";
}

HANDLE OpenNullDevice(DWORD desired_access, LPSECURITY_ATTRIBUTES attributes) {
  DWORD access = 0;
  if (desired_access & (GENERIC_READ | GENERIC_ALL)) access |= GENERIC_READ;
  if (desired_access & (GENERIC_WRITE | GENERIC_ALL)) access |= GENERIC_WRITE;
  int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(ERROR_GEN_FAILURE);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return InsertHandle(std::make_shared<FdFile>(fd, FdFile::Kind::kNullDevice, access),
                      InheritFlag(attributes));
}

}  // namespace winsim

extern "C" {

BOOL WINAPI CreatePipe(PHANDLE read_pipe, PHANDLE write_pipe, LPSECURITY_ATTRIBUTES attributes,
                       DWORD /*size: a hint; the kernel's pipe buffer serves*/) {
  if (read_pipe == nullptr || write_pipe == nullptr) {
    return winsim::Fail(ERROR_INVALID_PARAMETER);
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return winsim::Fail(errno == EMFILE || errno == ENFILE ? ERROR_TOO_MANY_OPEN_FILES
                                                           : ERROR_GEN_FAILURE);
  }
  DWORD flags = winsim::InheritFlag(attributes);
  *read_pipe = winsim::InsertHandle(
      std::make_shared<winsim::FdFile>(fds[0], winsim::FdFile::Kind::kPipeRead, GENERIC_READ),
      flags);
  *write_pipe = winsim::InsertHandle(
      std::make_shared<winsim::FdFile>(fds[1], winsim::FdFile::Kind::kPipeWrite, GENERIC_WRITE),
      flags);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // extern "C"
