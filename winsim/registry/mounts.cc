#include "winsim/registry/mounts.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "winsim/core/fork.h"
#include "winsim/core/machine.h"
#include "winsim/core/winerror.h"
#include "winsim/registry/db.h"
#include "winsim/registry/hive.h"

namespace winsim::registry {
namespace {

// Two counters beside the table, in a small file every process maps: `writers` is the number
// of changes under way and `version` grows after each. A process keeps what it looked up while
// no change is under way and the version is the one it read before looking, which spares a
// transaction on the table at every key open. A writer killed mid-change leaves `writers` up,
// and every process then reads the table each time, as it would without the file.
struct Counters {
  std::atomic<uint64_t> writers;
  std::atomic<uint64_t> version;
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "counters shared between processes");

std::filesystem::path CountersPath() { return RegistryDir() / "hives.version"; }

struct Found {
  LSTATUS status;
  Mount mount;
};

struct Table {
  std::shared_ptr<Db> db;
  Counters* counters = nullptr;  // null without the file: nothing is kept
  bool counters_writable = false;
  std::mutex mu;
  uint64_t version = 0;
  std::map<std::pair<int, std::string>, Found> found;  // by root and folded name

  // The version, when nothing is being changed.
  std::optional<uint64_t> Quiet() const {
    if (counters == nullptr || counters->writers.load() != 0) return std::nullopt;
    return counters->version.load();
  }
};

// Marks a change of the table as under way for the life of the object.
class ChangeMark {
 public:
  explicit ChangeMark(Table& table) : counters_(table.counters) {
    if (counters_ != nullptr) counters_->writers.fetch_add(1);
  }
  ~ChangeMark() {
    if (counters_ == nullptr) return;
    counters_->version.fetch_add(1);
    counters_->writers.fetch_sub(1);
  }
  ChangeMark(const ChangeMark&) = delete;
  ChangeMark& operator=(const ChangeMark&) = delete;

 private:
  Counters* counters_;
};

Counters* MapCounters(bool* writable) {
  *writable = true;
  int fd = open(CountersPath().c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *writable = false;
    fd = open(CountersPath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return nullptr;
  struct stat st;
  void* p = MAP_FAILED;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<size_t>(st.st_size) >= sizeof(Counters)) {
    p = mmap(nullptr, sizeof(Counters), *writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
             fd, 0);
  }
  close(fd);
  // Kept mapped for the process's life, like the connection it goes with.
  return p == MAP_FAILED ? nullptr : static_cast<Counters*>(p);
}

struct TableCache {
  std::mutex mu;
  pid_t pid = 0;
  std::map<std::string, std::shared_ptr<Table>>* tables = nullptr;
  std::string path;  // the table's file, as last worked out for `root`
  std::filesystem::path root;
};

// A forked child starts with a fresh cache: the parent's, and its lock as another thread may
// have held it at the fork, stay behind.
TableCache* CacheSlot() {
  static TableCache* cache = [] {
    AddForkHandlers(kForkRankLeaf, {nullptr, nullptr, [] { RemakeInChild(CacheSlot()); }});
    return new TableCache;
  }();
  return cache;
}
[[maybe_unused]] TableCache* g_cache = CacheSlot();  // registered while the process starts
TableCache& Cache() { return *CacheSlot(); }

LSTATUS OpenTable(std::shared_ptr<Table>* out) {
  TableCache& cache = Cache();
  const std::filesystem::path& root = RootPath();
  std::lock_guard lock(cache.mu);
  if (cache.pid != getpid()) {
    // As for hives: a connection inherited across fork() is the parent's and left alone.
    cache.tables = new std::map<std::string, std::shared_ptr<Table>>();
    cache.pid = getpid();
  }
  if (cache.path.empty() || cache.root.native() != root.native()) {
    cache.root = root;
    cache.path = MountTablePath().string();
  }
  auto it = cache.tables->find(cache.path);
  if (it != cache.tables->end()) {
    *out = it->second;
    return ERROR_SUCCESS;
  }
  std::filesystem::path file = cache.path;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return ERROR_FILE_NOT_FOUND;
  std::unique_ptr<Db> db;
  LSTATUS st = Db::Open(file, false, &db);
  if (st != ERROR_SUCCESS) return st;
  auto table = std::make_shared<Table>();
  table->db = std::move(db);
  table->counters = MapCounters(&table->counters_writable);
  cache.tables->emplace(cache.path, table);
  *out = std::move(table);
  return ERROR_SUCCESS;
}

// Hive files inside the machine root are kept relative to it, so a machine folder can move.
std::string StoredPath(const std::filesystem::path& file) {
  std::error_code ec;
  auto abs = std::filesystem::weakly_canonical(file, ec);
  if (ec) abs = std::filesystem::absolute(file);
  auto root = std::filesystem::weakly_canonical(RootPath(), ec);
  auto rel = abs.lexically_relative(root);
  if (!ec && !rel.empty() && *rel.begin() != "..") return "./" + rel.string();
  return abs.string();
}

std::filesystem::path LoadedPath(const std::string& stored) {
  if (stored.rfind("./", 0) == 0) return RootPath() / stored.substr(2);
  return stored;
}

}  // namespace

std::filesystem::path MountTablePath() { return RegistryDir() / "hives.db"; }

namespace {

// Made once with the table; counters already there stay as they are.
LSTATUS CreateCounters() {
  int fd = open(CountersPath().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return ERROR_ACCESS_DENIED;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            (static_cast<size_t>(st.st_size) >= sizeof(Counters) ||
             ftruncate(fd, sizeof(Counters)) == 0) &&
            fchown(fd, 0, 0) == 0 && fchmod(fd, 0644) == 0;
  close(fd);
  return ok ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

}  // namespace

core::Status CreateMountTable() {
  std::filesystem::path file = MountTablePath();
  std::unique_ptr<Db> db;
  LSTATUS st = Db::Open(file, true, &db);
  if (st == ERROR_SUCCESS) {
    st = db->Exec(
        "CREATE TABLE IF NOT EXISTS mounts("
        "  root INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL, file TEXT NOT NULL,"
        "  system INTEGER NOT NULL, PRIMARY KEY(root, fold), UNIQUE(file))");
  }
  db.reset();
  // Root writes it; every account reads it.
  if (st == ERROR_SUCCESS) st = ProtectDatabaseFiles(file, 0, 0, 0644);
  if (st == ERROR_SUCCESS) st = CreateCounters();
  if (st != ERROR_SUCCESS) {
    return core::Error::Windows(static_cast<uint32_t>(st),
                                "creating the table of loaded hives failed");
  }
  return core::Ok();
}

LSTATUS FindMount(Root root, std::string_view name, Mount* out) {
  std::shared_ptr<Table> table;
  LSTATUS st = OpenTable(&table);
  if (st != ERROR_SUCCESS) return st;
  auto key = std::make_pair(static_cast<int>(root), FoldName(name));
  std::optional<uint64_t> before = table->Quiet();
  if (before) {
    std::lock_guard lock(table->mu);
    auto it = table->found.find(key);
    if (table->version == *before && it != table->found.end()) {
      if (it->second.status == ERROR_SUCCESS) *out = it->second.mount;
      return it->second.status;
    }
  }
  Found found{ERROR_SUCCESS, Mount{}};
  {
    Db& db = *table->db;
    Db::Txn txn(db, false);
    if (txn.status() != ERROR_SUCCESS) return txn.status();
    auto stmt = db.Prepare("SELECT name, file, system FROM mounts WHERE root = ?1 AND fold = ?2");
    stmt.Bind(1, static_cast<int64_t>(root)).Bind(2, key.second);
    int rc = stmt.Step();
    if (rc == SQLITE_ROW) {
      found.mount = Mount{stmt.Text(0), LoadedPath(stmt.Text(1)), stmt.Int(2) != 0};
    } else if (rc == SQLITE_DONE) {
      found.status = ERROR_FILE_NOT_FOUND;
    } else {
      return StatusFromSqlite(rc);
    }
  }
  // Kept only when no change began or ended while it was read.
  if (before && table->Quiet() == before) {
    std::lock_guard lock(table->mu);
    if (table->version != *before) {
      table->found.clear();
      table->version = *before;
    }
    constexpr size_t kMaxFound = 256;
    if (table->found.size() >= kMaxFound) table->found.clear();
    table->found.insert_or_assign(std::move(key), found);
  }
  if (found.status == ERROR_SUCCESS) *out = std::move(found.mount);
  return found.status;
}

LSTATUS ListMounts(Root root, std::vector<Mount>* out) {
  out->clear();
  std::shared_ptr<Table> table;
  LSTATUS st = OpenTable(&table);
  if (st != ERROR_SUCCESS) return st;
  Db* db = table->db.get();
  Db::Txn txn(*db, false);
  if (txn.status() != ERROR_SUCCESS) return txn.status();
  auto stmt = db->Prepare("SELECT name, file, system FROM mounts WHERE root = ?1 ORDER BY fold");
  stmt.Bind(1, static_cast<int64_t>(root));
  int rc;
  while ((rc = stmt.Step()) == SQLITE_ROW) {
    out->push_back(Mount{stmt.Text(0), LoadedPath(stmt.Text(1)), stmt.Int(2) != 0});
  }
  return rc == SQLITE_DONE ? ERROR_SUCCESS : StatusFromSqlite(rc);
}

LSTATUS AddMount(Root root, std::string_view name, const std::filesystem::path& file, bool system) {
  std::shared_ptr<Table> table;
  LSTATUS st = OpenTable(&table);
  if (st != ERROR_SUCCESS) return st;
  // Another process must not keep what it looked up across this change.
  if (table->counters != nullptr && !table->counters_writable) return ERROR_ACCESS_DENIED;
  Db* db = table->db.get();
  ChangeMark mark(*table);
  Db::Txn txn(*db, true);
  if (txn.status() != ERROR_SUCCESS) return txn.status();
  std::string stored = StoredPath(file);
  {
    auto taken = db->Prepare("SELECT 1 FROM mounts WHERE root = ?1 AND fold = ?2");
    taken.Bind(1, static_cast<int64_t>(root)).Bind(2, FoldName(name));
    if (taken.Step() == SQLITE_ROW) return ERROR_ALREADY_EXISTS;
    auto busy = db->Prepare("SELECT 1 FROM mounts WHERE file = ?1");
    busy.Bind(1, stored);
    if (busy.Step() == SQLITE_ROW) return ERROR_SHARING_VIOLATION;
    auto insert = db->Prepare(
        "INSERT INTO mounts(root, name, fold, file, system) VALUES(?1, ?2, ?3, ?4, ?5)");
    insert.Bind(1, static_cast<int64_t>(root)).Bind(2, name).Bind(3, FoldName(name));
    insert.Bind(4, stored).Bind(5, system ? 1 : 0);
    st = StatusFromSqlite(insert.Step());
    if (st != ERROR_SUCCESS) return st;
  }
  return txn.Commit();
}

LSTATUS RemoveMount(Root root, std::string_view name, Mount* removed) {
  std::shared_ptr<Table> table;
  LSTATUS st = OpenTable(&table);
  if (st != ERROR_SUCCESS) return st;
  // Another process must not keep what it looked up across this change.
  if (table->counters != nullptr && !table->counters_writable) return ERROR_ACCESS_DENIED;
  Db* db = table->db.get();
  ChangeMark mark(*table);
  Db::Txn txn(*db, true);
  if (txn.status() != ERROR_SUCCESS) return txn.status();
  {
    auto find = db->Prepare("SELECT name, file, system FROM mounts WHERE root = ?1 AND fold = ?2");
    find.Bind(1, static_cast<int64_t>(root)).Bind(2, FoldName(name));
    int rc = find.Step();
    if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
    removed->name = find.Text(0);
    removed->file = LoadedPath(find.Text(1));
    removed->system = find.Int(2) != 0;
    if (removed->system) return ERROR_ACCESS_DENIED;
    auto del = db->Prepare("DELETE FROM mounts WHERE root = ?1 AND fold = ?2");
    del.Bind(1, static_cast<int64_t>(root)).Bind(2, FoldName(name));
    st = StatusFromSqlite(del.Step());
    if (st != ERROR_SUCCESS) return st;
  }
  return txn.Commit();
}

}  // namespace winsim::registry
