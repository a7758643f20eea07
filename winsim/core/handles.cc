#include "winsim/core/handles.h"

#include <map>
#include <mutex>

#include "winsim/core/fork.h"
#include "winsim/core/kernel.h"

namespace winsim {
namespace {

struct Slot {
  std::shared_ptr<Object> object;
  DWORD flags = 0;
};

struct Table {
  std::mutex mu;
  std::map<uintptr_t, Slot> objects;
  uintptr_t next = 0x1000;
};

// A forked child keeps the handles its parent had (as a child made with inheritance would), so
// the table crosses a fork whole: its lock, under which no other lock is taken, is held around it.
Table& HandleTable() {
  static Table* table = [] {
    AddForkHandlers(kForkRankLeaf,
                    {[] { HandleTable().mu.lock(); }, [] { HandleTable().mu.unlock(); },
                     [] { HandleTable().mu.unlock(); }});
    return new Table;  // lives for the whole process, like the kernel's
  }();
  return *table;
}
[[maybe_unused]] Table& g_table = HandleTable();  // registered while the process starts

}  // namespace

HANDLE InsertHandle(std::shared_ptr<Object> object, DWORD flags) {
  Table& t = HandleTable();
  std::lock_guard lock(t.mu);
  uintptr_t value = t.next;
  t.next += 4;
  t.objects.emplace(value, Slot{std::move(object), flags});
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<Object> LookupHandle(HANDLE handle) {
  Table& t = HandleTable();
  std::lock_guard lock(t.mu);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) return nullptr;
  return it->second.object;
}

bool RemoveHandle(HANDLE handle) {
  std::shared_ptr<Object> object;
  {
    Table& t = HandleTable();
    std::lock_guard lock(t.mu);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end()) return false;
    object = std::move(it->second.object);
    t.objects.erase(it);
  }
  // Outside the table's lock: closing may block (a pipe) or take other handles.
  if (object.use_count() == 1) object->OnClose();
  return true;
}

bool GetHandleFlags(HANDLE handle, DWORD* flags) {
  Table& t = HandleTable();
  std::lock_guard lock(t.mu);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) return false;
  *flags = it->second.flags;
  return true;
}

bool SetHandleFlags(HANDLE handle, DWORD mask, DWORD flags) {
  Table& t = HandleTable();
  std::lock_guard lock(t.mu);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) return false;
  it->second.flags = (it->second.flags & ~mask) | (flags & mask);
  return true;
}

std::vector<std::shared_ptr<Object>> InheritableObjects() {
  Table& t = HandleTable();
  std::lock_guard lock(t.mu);
  std::vector<std::shared_ptr<Object>> out;
  for (const auto& [value, slot] : t.objects) {
    if (slot.flags & HANDLE_FLAG_INHERIT) out.push_back(slot.object);
  }
  return out;
}

}  // namespace winsim
