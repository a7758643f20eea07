#include "winsim/core/fork.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace winsim {
namespace {

struct Entry {
  int rank;
  ForkHandlers handlers;
};

// A fixed table: registering happens while the process starts, and the handlers must not
// allocate while they run around a fork.
constexpr int kMaxEntries = 32;
struct Table {
  Entry entries[kMaxEntries];  // by rank, lowest first; equal ranks in registration order
  int count = 0;
};

Table& Entries() {
  static Table table;
  return table;
}

void Prepare() {
  Table& t = Entries();
  for (int i = 0; i < t.count; ++i) {
    if (t.entries[i].handlers.prepare != nullptr) t.entries[i].handlers.prepare();
  }
}

void Parent() {
  Table& t = Entries();
  for (int i = t.count - 1; i >= 0; --i) {
    if (t.entries[i].handlers.parent != nullptr) t.entries[i].handlers.parent();
  }
}

void Child() {
  Table& t = Entries();
  for (int i = t.count - 1; i >= 0; --i) {
    if (t.entries[i].handlers.child != nullptr) t.entries[i].handlers.child();
  }
}

}  // namespace

void AddForkHandlers(int rank, ForkHandlers handlers) {
  static const int registered = pthread_atfork(Prepare, Parent, Child);
  (void)registered;
  Table& t = Entries();
  if (t.count == kMaxEntries) {
    std::fputs("winsim: too many fork handlers\n", stderr);
    std::abort();
  }
  int at = t.count;
  while (at > 0 && t.entries[at - 1].rank > rank) {
    t.entries[at] = t.entries[at - 1];
    --at;
  }
  t.entries[at] = Entry{rank, handlers};
  ++t.count;
}

}  // namespace winsim
