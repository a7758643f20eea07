#include "winsim/pipes/sync.h"

#include <memory>
#include <vector>

#include "winsim/core/fork.h"
#include "winsim/core/kernel.h"
#include "winsim/pipes/api.h"

namespace winsim {

namespace {
// Made anew in a forked child: a condition copied while the parent's threads waited on it
// cannot be used again.
std::mutex* g_mutex = new std::mutex;  // lives as long as the process, like the kernel's
std::condition_variable* g_cond = new std::condition_variable;

void AtForkPrepare() { g_mutex->lock(); }
void AtForkParent() { g_mutex->unlock(); }
void AtForkChild() {
  RemakeInChild(g_mutex);
  RemakeInChild(g_cond);
}
[[maybe_unused]] const bool g_atfork = [] {
  AddForkHandlers(kForkRankDispatcher, {AtForkPrepare, AtForkParent, AtForkChild});
  return true;
}();

IoDriver g_driver{nullptr, nullptr};  // set at load by the pipes; constant-initialized
}  // namespace

std::mutex& DispatcherMutex() { return *g_mutex; }
std::condition_variable& DispatcherCond() { return *g_cond; }

void SetIoDriver(IoDriver driver) { g_driver = driver; }

bool WaitDispatcherLocked(std::unique_lock<std::mutex>& lock,
                          std::optional<std::chrono::steady_clock::time_point> deadline,
                          const WaitTarget& target) {
  if (g_driver.drive_locked == nullptr || !g_driver.drive_locked(lock, deadline, target)) {
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return false;
    if (!deadline) {
      DispatcherCond().wait(lock);
      return true;
    }
    DispatcherCond().wait_until(lock, *deadline);
  }
  return !deadline || std::chrono::steady_clock::now() < *deadline;
}

void NotifyDispatcherLocked(const Waitable* changed) {
  if (g_driver.interrupt_locked != nullptr) g_driver.interrupt_locked(changed);
  DispatcherCond().notify_all();
}

}  // namespace winsim

extern "C" {

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state,
                           LPCWSTR name) {
  if (name != nullptr && name[0] != 0) {
    return winsim::CreateSharedEvent(attributes, manual_reset, initial_state, name);
  }
  SetLastError(ERROR_SUCCESS);
  return winsim::InsertHandle(
      std::make_shared<winsim::Event>(manual_reset != FALSE, initial_state != FALSE));
}

BOOL WINAPI SetEvent(HANDLE handle) {
  auto event = winsim::LookupHandleAs<winsim::Event>(handle);
  if (!event) {
    if (auto shared = winsim::ChangeSharedEvent(handle, true)) return *shared;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(winsim::DispatcherMutex());
  event->SetLocked();
  winsim::NotifyDispatcherLocked(event.get());
  return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE handle) {
  auto event = winsim::LookupHandleAs<winsim::Event>(handle);
  if (!event) {
    if (auto shared = winsim::ChangeSharedEvent(handle, false)) return *shared;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(winsim::DispatcherMutex());
  event->ResetLocked();
  return TRUE;
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                                    DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<winsim::Waitable>> objects;
  bool any_shared = false;
  for (DWORD i = 0; i < count; ++i) {
    auto object = winsim::LookupHandleAs<winsim::Waitable>(handles[i]);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (dynamic_cast<winsim::SharedWaitable*>(object.get()) != nullptr) any_shared = true;
    objects.push_back(std::move(object));
  }
  if (any_shared) return winsim::WaitWithShared(objects, wait_all != FALSE, milliseconds);
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (milliseconds != INFINITE) {
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  }
  const winsim::WaitTarget target{objects.data(), objects.size(), nullptr};
  std::unique_lock lock(winsim::DispatcherMutex());
  bool looked = false;
  for (;;) {
    if (wait_all) {
      bool all = true;
      for (const auto& o : objects) all = all && o->IsSignaledLocked();
      if (all) {
        for (const auto& o : objects) o->OnSatisfiedLocked();
        return WAIT_OBJECT_0;
      }
    } else {
      for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->IsSignaledLocked()) {
          objects[i]->OnSatisfiedLocked();
          return WAIT_OBJECT_0 + i;
        }
      }
    }
    if (milliseconds == 0) {
      // In a forked child I/O moves only while its threads wait: a wait of no time does one
      // round of it.
      if (looked) return WAIT_TIMEOUT;
      looked = true;
      winsim::WaitDispatcherLocked(lock, std::chrono::steady_clock::now(), target);
      continue;
    }
    // One last look when the time ran out: the object may have been signalled just then.
    if (!winsim::WaitDispatcherLocked(lock, deadline, target)) milliseconds = 0;
  }
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

}  // extern "C"
