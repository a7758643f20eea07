// The process's handle table. A kernel object of the stand-in derives from Object; a HANDLE is
// its slot number, so a stale or forged handle gives ERROR_INVALID_HANDLE, never a crash.
#pragma once

#include <memory>

#include "winsim/core/wintypes.h"

namespace winsim {

class Object {
 public:
  virtual ~Object() = default;
  // Called once when the last handle to the object is closed.
  virtual void OnClose() {}
};

HANDLE InsertHandle(std::shared_ptr<Object> object);
std::shared_ptr<Object> LookupHandle(HANDLE handle);
template <typename T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}
// Takes the object out of the table; false when the handle is not in it.
bool RemoveHandle(HANDLE handle);

}  // namespace winsim
