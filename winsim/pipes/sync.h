// The stand-in's dispatcher: one lock and one condition for every waitable object, so that a
// wait on several objects, and the I/O completion that signals them, need no lock ordering.
// Internal to winsim; other facilities derive their waitable objects from Waitable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "winsim/core/handles.h"

struct OVERLAPPED;

namespace winsim {

class Waitable;

// What a waiter waits for: any of `objects`, or the completion of `ov`.
struct WaitTarget {
  const std::shared_ptr<Waitable>* objects = nullptr;
  size_t count = 0;
  const OVERLAPPED* ov = nullptr;
};

std::mutex& DispatcherMutex();
// Notified (all waiters) whenever any waitable object or overlapped status changes.
std::condition_variable& DispatcherCond();

// A process made by fork() from one with several threads must start no thread of its own: a
// thread's start allocates, and the allocator's locks may have been copied in the state that a
// thread of the parent, gone in the child, left them. So a forked child has no I/O thread;
// there the threads that wait do the I/O themselves, through this driver. Elsewhere a waiter
// does the I/O of the operations it waits for itself, sparing the hand-offs to and from the
// I/O thread, which then serves only the operations that nobody waits for.
struct IoDriver {
  // Performs pending I/O for at most until `deadline` (none: until anything changes), with
  // DispatcherMutex held on entry and exit. Gives false when it did nothing because no
  // operation of `target` is pending (or, in a forked child, another waiter is driving).
  bool (*drive_locked)(std::unique_lock<std::mutex>& lock,
                       std::optional<std::chrono::steady_clock::time_point> deadline,
                       const WaitTarget& target);
  // Makes a driving waiter that may wait for `changed` (null: anything) look again at once;
  // called with DispatcherMutex held.
  void (*interrupt_locked)(const Waitable* changed);
};
void SetIoDriver(IoDriver driver);

// Waits, with DispatcherMutex held through `lock`, until something may have changed or the
// deadline passed; gives false when the deadline passed. Callers check their condition again.
bool WaitDispatcherLocked(std::unique_lock<std::mutex>& lock,
                          std::optional<std::chrono::steady_clock::time_point> deadline,
                          const WaitTarget& target = {});
// Tells every waiter (that may wait for `changed`; null: anything) to look again; called with
// DispatcherMutex held.
void NotifyDispatcherLocked(const Waitable* changed = nullptr);

class Waitable : public Object {
 public:
  // Both are called with DispatcherMutex held.
  virtual bool IsSignaledLocked() const = 0;
  // A wait that this object satisfied consumes it (an auto-reset event clears itself).
  virtual void OnSatisfiedLocked() {}
};

class Event : public Waitable {
 public:
  Event(bool manual_reset, bool initial) : manual_reset_(manual_reset), signaled_(initial) {}
  bool IsSignaledLocked() const override { return signaled_; }
  void OnSatisfiedLocked() override {
    if (!manual_reset_) signaled_ = false;
  }
  void SetLocked() { signaled_ = true; }
  void ResetLocked() { signaled_ = false; }

 private:
  const bool manual_reset_;
  bool signaled_;  // guarded by DispatcherMutex
};

// A waitable object that processes share (a named mutex or event, objects.cc): its state
// lives in memory that other processes change, so it waits by its own means.
class SharedWaitable : public Waitable {
 public:
  bool IsSignaledLocked() const override { return false; }
  // Waits up to `milliseconds` (INFINITE: without limit, 0: one look) and takes what a wait
  // takes (a mutex's ownership, an auto-reset event's signal): WAIT_OBJECT_0,
  // WAIT_ABANDONED_0, WAIT_TIMEOUT, or WAIT_FAILED with the last error set.
  virtual DWORD WaitShared(DWORD milliseconds) = 0;
};

// Named events, made by CreateEventW (objects.cc).
HANDLE CreateSharedEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial,
                         LPCWSTR name);
// Sets or resets the named event `handle`: TRUE, or FALSE with the last error; nullopt when
// the handle is not one of a shared object.
std::optional<BOOL> ChangeSharedEvent(HANDLE handle, bool set);
// WaitForMultipleObjects over objects of which some are shared.
DWORD WaitWithShared(const std::vector<std::shared_ptr<Waitable>>& objects, bool wait_all,
                     DWORD milliseconds);

}  // namespace winsim
