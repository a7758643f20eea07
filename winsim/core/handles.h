// The process's handle table. A kernel object of the stand-in derives from Object; a HANDLE is
// its slot number, so a stale or forged handle gives ERROR_INVALID_HANDLE, never a crash.
#pragma once

#include <memory>
#include <vector>

#include "winsim/core/wintypes.h"

namespace winsim {

class Object {
 public:
  virtual ~Object() = default;
  // Called once when the last handle to the object is closed.
  virtual void OnClose() {}
};

// `flags` are the handle's HANDLE_FLAG_* bits (HANDLE_FLAG_INHERIT: a child process made with
// inheritance gets the object too).
HANDLE InsertHandle(std::shared_ptr<Object> object, DWORD flags = 0);
std::shared_ptr<Object> LookupHandle(HANDLE handle);
template <typename T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}
// Takes the object out of the table; false when the handle is not in it.
bool RemoveHandle(HANDLE handle);

// A handle's HANDLE_FLAG_* bits; false when the handle is not in the table.
bool GetHandleFlags(HANDLE handle, DWORD* flags);
// Sets the bits of `mask` to those of `flags`; false when the handle is not in the table.
bool SetHandleFlags(HANDLE handle, DWORD mask, DWORD flags);

// A kernel object backed by a Linux file descriptor (a pipe end, the null device, a standard
// stream): what a child process can be given as a standard handle or inherit.
class FdObject : public Object {
 public:
  virtual int fd() const = 0;
};

// The objects of the handles marked HANDLE_FLAG_INHERIT.
std::vector<std::shared_ptr<Object>> InheritableObjects();

}  // namespace winsim
