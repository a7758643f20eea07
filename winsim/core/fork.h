// The stand-in's process-wide state around fork(). Tests fork children (to run as another uid)
// from processes whose other threads use the stand-in at that moment; such a child has only the
// forking thread, so a lock another thread held at the fork would stay held in the child for
// ever. Each piece of state says here how it crosses a fork:
// - state the child goes on using (the handle table, the machine root) is kept whole: its lock
//   is taken just before the fork and let go on both sides after it;
// - state the child must not share (caches, connections, records of the parent's peers) is
//   replaced in the child, the parent's copy and its lock left behind untouched.
// A child handler must not allocate: the allocator may have its own locks held by a thread that
// the child lacks (a sanitizer's allocator is not made safe across fork), and a child that only
// executes a program must never wait for them. State is remade in place (RemakeInChild).
// The locks are taken in the order of their rank, lowest first, and every lock that is ever held
// while another lock of this list is taken must rank below it, so that the fork waits for the
// threads that use them and never against them.
#pragma once

#include <new>

namespace winsim {

enum ForkRank {
  kForkRankDispatcher = 0,  // the pipes' dispatcher lock, under which handles and peers are made
  kForkRankLeaf = 100,      // locks under which no other lock of the stand-in is taken
};

struct ForkHandlers {
  void (*prepare)() = nullptr;  // in the parent before the fork: takes the lock
  void (*parent)() = nullptr;   // in the parent after it: lets it go
  void (*child)() = nullptr;    // in the child: lets it go, or replaces the state
};

// Registers handlers for one piece of state; called while the process starts (a static's
// initializer), before any fork. Prepare handlers run by rank, lowest first; the others in the
// opposite order.
void AddForkHandlers(int rank, ForkHandlers handlers);

// Makes `*state` anew in place, for a forked child: without allocating and without destroying the
// parent's copy (whose destructors would free, and could wait for the allocator); what that copy
// owned is left behind. For state made once with new and never freed.
template <typename T>
void RemakeInChild(T* state) {
  ::new (static_cast<void*>(state)) T();
}

}  // namespace winsim
