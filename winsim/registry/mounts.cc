#include "winsim/registry/mounts.h"

#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

#include "winsim/core/machine.h"
#include "winsim/core/winerror.h"
#include "winsim/registry/db.h"
#include "winsim/registry/hive.h"

namespace winsim::registry {
namespace {

struct TableCache {
  std::mutex mu;
  pid_t pid = 0;
  std::map<std::string, std::shared_ptr<Db>>* dbs = nullptr;
};

TableCache& Cache() {
  static TableCache* cache = new TableCache;
  return *cache;
}

LSTATUS OpenTable(std::shared_ptr<Db>* out) {
  TableCache& cache = Cache();
  std::filesystem::path file = MountTablePath();
  std::lock_guard lock(cache.mu);
  if (cache.pid != getpid()) {
    // As for hives: a connection inherited across fork() is the parent's and left alone.
    cache.dbs = new std::map<std::string, std::shared_ptr<Db>>();
    cache.pid = getpid();
  }
  auto it = cache.dbs->find(file.string());
  if (it != cache.dbs->end()) {
    *out = it->second;
    return ERROR_SUCCESS;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return ERROR_FILE_NOT_FOUND;
  std::unique_ptr<Db> db;
  LSTATUS st = Db::Open(file, false, &db);
  if (st != ERROR_SUCCESS) return st;
  std::shared_ptr<Db> shared(std::move(db));
  cache.dbs->emplace(file.string(), shared);
  *out = std::move(shared);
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
  if (st != ERROR_SUCCESS) {
    return core::Error::Windows(static_cast<uint32_t>(st),
                                "creating the table of loaded hives failed");
  }
  return core::Ok();
}

LSTATUS FindMount(Root root, std::string_view name, Mount* out) {
  std::shared_ptr<Db> db;
  LSTATUS st = OpenTable(&db);
  if (st != ERROR_SUCCESS) return st;
  Db::Txn txn(*db, false);
  if (txn.status() != ERROR_SUCCESS) return txn.status();
  auto stmt = db->Prepare("SELECT name, file, system FROM mounts WHERE root = ?1 AND fold = ?2");
  stmt.Bind(1, static_cast<int64_t>(root)).Bind(2, FoldName(name));
  int rc = stmt.Step();
  if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
  out->name = stmt.Text(0);
  out->file = LoadedPath(stmt.Text(1));
  out->system = stmt.Int(2) != 0;
  return ERROR_SUCCESS;
}

LSTATUS ListMounts(Root root, std::vector<Mount>* out) {
  out->clear();
  std::shared_ptr<Db> db;
  LSTATUS st = OpenTable(&db);
  if (st != ERROR_SUCCESS) return st;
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
  std::shared_ptr<Db> db;
  LSTATUS st = OpenTable(&db);
  if (st != ERROR_SUCCESS) return st;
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
  std::shared_ptr<Db> db;
  LSTATUS st = OpenTable(&db);
  if (st != ERROR_SUCCESS) return st;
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
