// Anonymous pipes and the null device: file objects over a Linux descriptor, read and written
// synchronously, which a child process can be given as its standard handles (see
// winsim/process/spawn). Internal to winsim.
#pragma once

#include <memory>
#include <string_view>

#include "winsim/core/handles.h"
#include "winsim/core/wintypes.h"

struct OVERLAPPED;

namespace winsim {

class FdFile : public FdObject {
 public:
  enum class Kind { kPipeRead, kPipeWrite, kNullDevice };
  // Takes `fd` (close-on-exec) over; `access` is what the handle may do (GENERIC_READ,
  // GENERIC_WRITE).
  FdFile(int fd, Kind kind, DWORD access) : fd_(fd), kind_(kind), access_(access) {}
  ~FdFile() override;
  FdFile(const FdFile&) = delete;
  FdFile& operator=(const FdFile&) = delete;

  int fd() const override { return fd_; }
  Kind kind() const { return kind_; }

  // ReadFile and WriteFile of these objects, with their results and last errors: a pipe whose
  // every writer is closed reads as ERROR_BROKEN_PIPE, one whose reader is closed takes no
  // write (ERROR_NO_DATA); the null device reads nothing and takes everything. No overlapped
  // I/O (ERROR_INVALID_PARAMETER), as anonymous pipes have none.
  BOOL Read(void* buffer, DWORD to_read, DWORD* read, OVERLAPPED* overlapped);
  BOOL Write(const void* buffer, DWORD to_write, DWORD* written, OVERLAPPED* overlapped);

 private:
  const int fd_;
  const Kind kind_;
  const DWORD access_;
};

// "NUL" and "\\.\NUL", in any case.
bool IsNullDeviceName(std::string_view name);
// CreateFileW of the null device.
HANDLE OpenNullDevice(DWORD desired_access, LPSECURITY_ATTRIBUTES attributes);

}  // namespace winsim
