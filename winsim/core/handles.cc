#include "winsim/core/handles.h"

#include <map>
#include <mutex>

namespace winsim {
namespace {

struct Table {
  std::mutex mu;
  std::map<uintptr_t, std::shared_ptr<Object>> objects;
  uintptr_t next = 0x1000;
};

Table& HandleTable() {
  static Table* table = new Table;  // lives for the whole process, like the kernel's
  return *table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<Object> object) {
  Table& t = HandleTable();
  std::lock_guard lock(t.mu);
  uintptr_t value = t.next;
  t.next += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<Object> LookupHandle(HANDLE handle) {
  Table& t = HandleTable();
  std::lock_guard lock(t.mu);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) return nullptr;
  return it->second;
}

bool RemoveHandle(HANDLE handle) {
  std::shared_ptr<Object> object;
  {
    Table& t = HandleTable();
    std::lock_guard lock(t.mu);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end()) return false;
    object = std::move(it->second);
    t.objects.erase(it);
  }
  // Outside the table's lock: closing may block (a pipe) or take other handles.
  if (object.use_count() == 1) object->OnClose();
  return true;
}

}  // namespace winsim
