// The stand-in's dispatcher: one lock and one condition for every waitable object, so that a
// wait on several objects, and the I/O completion that signals them, need no lock ordering.
// Internal to winsim; other facilities derive their waitable objects from Waitable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "winsim/core/handles.h"

namespace winsim {

std::mutex& DispatcherMutex();
// Notified (all waiters) whenever any waitable object or overlapped status changes.
std::condition_variable& DispatcherCond();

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

}  // namespace winsim
