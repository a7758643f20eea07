#include "winsim/registry/hive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>

#include "core/format.h"
#include "core/utf.h"
#include "winsim/core/fork.h"
#include "winsim/core/winerror.h"
#include "winsim/security/security.h"

namespace winsim::registry {
namespace {

// Stamped into every hive file, so that loading some other SQLite file is refused.
constexpr int64_t kHiveApplicationId = 0x57524547;

constexpr const char* kSchema = R"sql(
CREATE TABLE keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  wlen INTEGER NOT NULL,
  sddl TEXT,
  class TEXT NOT NULL DEFAULT '',
  written INTEGER NOT NULL,
  UNIQUE(parent, fold));
CREATE TABLE vals(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key INTEGER NOT NULL,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  wlen INTEGER NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, fold));
)sql";

char16_t UpperUnit(char16_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? static_cast<char16_t>(c - 0x20) : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
    return (c & 1) ? static_cast<char16_t>(c - 1) : c;
  }
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
    return (c & 1) ? c : static_cast<char16_t>(c - 1);
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}

struct HiveCache {
  std::mutex mu;
  pid_t pid = 0;
  std::map<std::string, std::shared_ptr<Hive>>* hives = nullptr;
  // The canonical form of each path asked for: canonicalising walks every folder of the path
  // with a system call each, which would cost more than the rest of a key open.
  std::map<std::string, std::string>* keys = nullptr;
};

// A forked child starts with a fresh cache (see EnsureOwnCache): the parent's, and its lock as
// another thread may have held it at the fork, stay behind.
HiveCache* CacheSlot() {
  static HiveCache* cache = [] {
    AddForkHandlers(kForkRankLeaf, {nullptr, nullptr, [] { RemakeInChild(CacheSlot()); }});
    return new HiveCache;
  }();
  return cache;
}
[[maybe_unused]] HiveCache* g_cache = CacheSlot();  // registered while the process starts
HiveCache& Cache() { return *CacheSlot(); }

std::string CanonicalKey(const std::filesystem::path& file) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(file, ec);
  return ec ? file.string() : canonical.string();
}

// With the cache's lock held. A relative path is not remembered: it names another file once
// the working folder changes.
std::string CacheKey(HiveCache& cache, const std::filesystem::path& file) {
  constexpr size_t kMaxKeys = 1024;
  if (!file.is_absolute()) return CanonicalKey(file);
  auto it = cache.keys->find(file.string());
  if (it != cache.keys->end()) return it->second;
  if (cache.keys->size() >= kMaxKeys) cache.keys->clear();
  return cache.keys->emplace(file.string(), CanonicalKey(file)).first->second;
}

// With the cache's lock held. Fresh maps in a forked child.
void EnsureOwnCache(HiveCache& cache) {
  if (cache.pid == getpid()) return;
  // Connections inherited across fork() belong to the parent: SQLite forbids using them in
  // the child, and closing them could disturb the parent's locks, so they are left as they
  // are and the child opens its own.
  cache.hives = new std::map<std::string, std::shared_ptr<Hive>>();
  cache.keys = new std::map<std::string, std::string>();
  cache.pid = getpid();
}

}  // namespace

std::string FoldName(std::string_view utf8) {
  std::u16string w = core::Utf8ToUtf16(utf8);
  for (auto& c : w) c = UpperUnit(c);
  return core::Utf16ToUtf8(w);
}

size_t Utf16Length(std::string_view utf8) { return core::Utf8ToUtf16(utf8).size(); }

LSTATUS SplitKeyPath(std::string_view path, std::vector<std::string>* parts) {
  parts->clear();
  if (path.empty()) return ERROR_SUCCESS;
  if (path.front() == '\\') return ERROR_BAD_PATHNAME;
  if (path.back() == '\\') path.remove_suffix(1);
  size_t start = 0;
  while (true) {
    size_t end = path.find('\\', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty()) return ERROR_BAD_PATHNAME;
    if (Utf16Length(part) > kMaxKeyNameChars) return ERROR_INVALID_PARAMETER;
    parts->emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

int64_t NowFileTime() {
  using namespace std::chrono;
  // 11644473600 s lie between 1601-01-01 and 1970-01-01.
  auto since_unix = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return since_unix / 100 + 11644473600LL * 10000000LL;
}

LSTATUS Hive::Open(const std::filesystem::path& file, std::shared_ptr<Hive>* out) {
  HiveCache& cache = Cache();
  std::lock_guard lock(cache.mu);
  EnsureOwnCache(cache);
  std::string key = CacheKey(cache, file);
  struct stat now;
  bool present = stat(file.c_str(), &now) == 0;
  auto it = cache.hives->find(key);
  if (it != cache.hives->end()) {
    // The same file as when the connection was opened, or no file to compare with (the
    // connection still reads the hive it had). Another file at the path is another hive: one
    // unloaded and replaced by another process, which the old connection would never see.
    if (!present || (it->second->dev_ == now.st_dev && it->second->ino_ == now.st_ino)) {
      *out = it->second;
      return ERROR_SUCCESS;
    }
    it->second->unloaded_ = true;
    cache.hives->erase(it);
  }
  if (!present || !S_ISREG(now.st_mode)) return ERROR_FILE_NOT_FOUND;
  // The file's mode stands for the hive's descriptor: who may not read it gets no further.
  if (access(file.c_str(), R_OK) != 0) return ERROR_ACCESS_DENIED;
  std::unique_ptr<Db> db;
  LSTATUS st = Db::Open(file, false, &db);
  if (st != ERROR_SUCCESS) return st;
  {
    Db::Txn txn(*db, false);
    if (txn.status() != ERROR_SUCCESS)
      return txn.status() == ERROR_ACCESS_DENIED ? ERROR_ACCESS_DENIED : ERROR_BADDB;
    auto stmt = db->Prepare("PRAGMA application_id");
    if (stmt.Step() != SQLITE_ROW || stmt.Int(0) != kHiveApplicationId) return ERROR_BADDB;
    auto root = db->Prepare("SELECT 1 FROM keys WHERE id = 1");
    if (root.Step() != SQLITE_ROW) return ERROR_BADDB;
  }
  auto hive = std::shared_ptr<Hive>(new Hive(std::move(db)));
  hive->dev_ = now.st_dev;
  hive->ino_ = now.st_ino;
  cache.hives->emplace(key, hive);
  *out = std::move(hive);
  return ERROR_SUCCESS;
}

core::Status Hive::Create(const std::filesystem::path& file, std::string_view root_sddl,
                          uid_t owner) {
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) return core::Errorf("hive %s exists", file.string());
  std::unique_ptr<Db> db;
  LSTATUS st = Db::Open(file, true, &db);
  if (st != ERROR_SUCCESS) return core::Errorf("creating hive %s: error %d", file.string(), st);
  st = db->Exec(kSchema);
  if (st == ERROR_SUCCESS)
    st = db->Exec(core::Format("PRAGMA application_id=%d", kHiveApplicationId).c_str());
  if (st == ERROR_SUCCESS) {
    Db::Txn txn(*db, true);
    st = txn.status();
    if (st == ERROR_SUCCESS) {
      auto stmt = db->Prepare(
          "INSERT INTO keys(id, parent, name, fold, wlen, sddl, written) "
          "VALUES(1, 0, '', '', 0, ?1, ?2)");
      stmt.Bind(1, root_sddl).Bind(2, NowFileTime());
      st = StatusFromSqlite(stmt.Step());
    }
    if (st == ERROR_SUCCESS) st = txn.Commit();
  }
  db.reset();
  const FileProtection protection = FileProtectionForSddl(root_sddl);
  if (st == ERROR_SUCCESS)
    st = ProtectDatabaseFiles(file, owner, protection.group, protection.mode);
  if (st != ERROR_SUCCESS) {
    return core::Errorf("creating hive %s: error %d", file.string(), st);
  }
  return core::Ok();
}

void Hive::Forget(const std::filesystem::path& file) {
  HiveCache& cache = Cache();
  std::shared_ptr<Hive> hive;
  {
    std::lock_guard lock(cache.mu);
    if (cache.pid != getpid()) return;
    auto it = cache.hives->find(CacheKey(cache, file));
    if (it == cache.hives->end()) return;
    hive = std::move(it->second);
    cache.hives->erase(it);
  }
  hive->unloaded_ = true;
}

bool Hive::KeyExists(int64_t id) {
  auto stmt = db_->Prepare("SELECT 1 FROM keys WHERE id = ?1");
  stmt.Bind(1, id);
  return stmt.Step() == SQLITE_ROW;
}

std::optional<int64_t> Hive::FindChild(int64_t parent, std::string_view name) {
  auto stmt = db_->Prepare("SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
  stmt.Bind(1, parent).Bind(2, FoldName(name));
  if (stmt.Step() != SQLITE_ROW) return std::nullopt;
  return stmt.Int(0);
}

LSTATUS Hive::Walk(int64_t start, const std::vector<std::string>& parts, size_t* found,
                   int64_t* id) {
  *found = 0;
  *id = start;
  for (const auto& part : parts) {
    auto child = FindChild(*id, part);
    if (!child) return ERROR_FILE_NOT_FOUND;
    *id = *child;
    ++*found;
  }
  return ERROR_SUCCESS;
}

LSTATUS Hive::CreateChild(int64_t parent, std::string_view name, const std::string* sddl,
                          std::string_view key_class, int64_t* id) {
  auto stmt = db_->Prepare(
      "INSERT INTO keys(parent, name, fold, wlen, sddl, class, written) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  stmt.Bind(1, parent).Bind(2, name).Bind(3, FoldName(name));
  stmt.Bind(4, static_cast<int64_t>(Utf16Length(name)));
  if (sddl != nullptr) {
    stmt.Bind(5, *sddl);
  } else {
    stmt.BindNull(5);
  }
  stmt.Bind(6, key_class).Bind(7, NowFileTime());
  LSTATUS st = StatusFromSqlite(stmt.Step());
  if (st != ERROR_SUCCESS) return st;
  *id = db_->LastInsertId();
  return Touch(parent);
}

std::string Hive::EffectiveSddl(int64_t id) {
  // A walk up by row id: most keys on the way to a descriptor have one of their own or a near
  // ancestor with one, and a recursive query would build a temporary table on every check.
  // The bound stops a loop in a damaged file.
  for (int depth = 0; depth < 4096; ++depth) {
    auto stmt = db_->Prepare("SELECT parent, sddl FROM keys WHERE id = ?1");
    stmt.Bind(1, id);
    // No descriptor at all grants nothing: the access check refuses an unparsable one.
    if (stmt.Step() != SQLITE_ROW) return std::string();
    if (!stmt.IsNull(1)) return stmt.Text(1);
    id = stmt.Int(0);
  }
  return std::string();
}

std::optional<int64_t> Hive::Parent(int64_t id) {
  auto stmt = db_->Prepare("SELECT parent FROM keys WHERE id = ?1");
  stmt.Bind(1, id);
  if (stmt.Step() != SQLITE_ROW) return std::nullopt;
  return stmt.Int(0);
}

bool Hive::HasChildren(int64_t id) {
  auto stmt = db_->Prepare("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
  stmt.Bind(1, id);
  return stmt.Step() == SQLITE_ROW;
}

LSTATUS Hive::DeleteKey(int64_t id) {
  auto parent = Parent(id);
  if (!parent) return ERROR_KEY_DELETED;
  auto vals = db_->Prepare("DELETE FROM vals WHERE key = ?1");
  vals.Bind(1, id);
  LSTATUS st = StatusFromSqlite(vals.Step());
  if (st != ERROR_SUCCESS) return st;
  auto keys = db_->Prepare("DELETE FROM keys WHERE id = ?1");
  keys.Bind(1, id);
  st = StatusFromSqlite(keys.Step());
  if (st != ERROR_SUCCESS) return st;
  return Touch(*parent);
}

LSTATUS Hive::DeleteTree(int64_t id, bool self) {
  auto parent = Parent(id);
  if (!parent) return ERROR_KEY_DELETED;
  auto vals = db_->Prepare(
      "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
      "  SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
      "DELETE FROM vals WHERE key IN sub");
  vals.Bind(1, id);
  LSTATUS st = StatusFromSqlite(vals.Step());
  if (st != ERROR_SUCCESS) return st;
  auto keys = db_->Prepare(
      "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
      "  SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
      "DELETE FROM keys WHERE id IN sub AND (?2 OR id != ?1)");
  keys.Bind(1, id).Bind(2, self ? 1 : 0);
  st = StatusFromSqlite(keys.Step());
  if (st != ERROR_SUCCESS) return st;
  return Touch(self ? *parent : id);
}

LSTATUS Hive::EnumKey(int64_t parent, DWORD index, std::string* name, std::string* key_class,
                      int64_t* written) {
  auto stmt = db_->Prepare(
      "SELECT name, class, written FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
  stmt.Bind(1, parent).Bind(2, static_cast<int64_t>(index));
  int rc = stmt.Step();
  if (rc == SQLITE_DONE) return KeyExists(parent) ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
  *name = stmt.Text(0);
  if (key_class != nullptr) *key_class = stmt.Text(1);
  if (written != nullptr) *written = stmt.Int(2);
  return ERROR_SUCCESS;
}

LSTATUS Hive::GetValue(int64_t key, std::string_view name, Value* out) {
  auto stmt = db_->Prepare("SELECT name, type, data FROM vals WHERE key = ?1 AND fold = ?2");
  stmt.Bind(1, key).Bind(2, FoldName(name));
  int rc = stmt.Step();
  if (rc == SQLITE_DONE) return KeyExists(key) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
  out->name = stmt.Text(0);
  out->type = static_cast<DWORD>(stmt.Int(1));
  out->data = stmt.Blob(2);
  return ERROR_SUCCESS;
}

LSTATUS Hive::SetValue(int64_t key, std::string_view name, DWORD type, const BYTE* data,
                       size_t size) {
  if (!KeyExists(key)) return ERROR_KEY_DELETED;
  // A value set again keeps its place in the list and the case of its first name.
  auto stmt = db_->Prepare(
      "INSERT INTO vals(key, name, fold, wlen, type, data) VALUES(?1, ?2, ?3, ?4, ?5, ?6) "
      "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
  stmt.Bind(1, key).Bind(2, name).Bind(3, FoldName(name));
  stmt.Bind(4, static_cast<int64_t>(Utf16Length(name))).Bind(5, static_cast<int64_t>(type));
  stmt.BindBlob(6, data, size);
  LSTATUS st = StatusFromSqlite(stmt.Step());
  if (st != ERROR_SUCCESS) return st;
  return Touch(key);
}

LSTATUS Hive::DeleteValue(int64_t key, std::string_view name) {
  auto stmt = db_->Prepare("DELETE FROM vals WHERE key = ?1 AND fold = ?2");
  stmt.Bind(1, key).Bind(2, FoldName(name));
  LSTATUS st = StatusFromSqlite(stmt.Step());
  if (st != ERROR_SUCCESS) return st;
  if (db_->Changes() == 0) return KeyExists(key) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  return Touch(key);
}

LSTATUS Hive::EnumValue(int64_t key, DWORD index, Value* out) {
  auto stmt = db_->Prepare(
      "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
  stmt.Bind(1, key).Bind(2, static_cast<int64_t>(index));
  int rc = stmt.Step();
  if (rc == SQLITE_DONE) return KeyExists(key) ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
  out->name = stmt.Text(0);
  out->type = static_cast<DWORD>(stmt.Int(1));
  out->data = stmt.Blob(2);
  return ERROR_SUCCESS;
}

LSTATUS Hive::Info(int64_t key, KeyInfo* out) {
  auto self = db_->Prepare("SELECT class, written FROM keys WHERE id = ?1");
  self.Bind(1, key);
  if (self.Step() != SQLITE_ROW) return ERROR_KEY_DELETED;
  out->key_class = self.Text(0);
  out->written = self.Int(1);
  auto subs = db_->Prepare(
      "SELECT count(*), coalesce(max(wlen), 0), coalesce(max(length(class)), 0) "
      "FROM keys WHERE parent = ?1");
  subs.Bind(1, key);
  if (subs.Step() != SQLITE_ROW) return ERROR_CANTREAD;
  out->sub_keys = static_cast<DWORD>(subs.Int(0));
  out->max_sub_key_chars = static_cast<DWORD>(subs.Int(1));
  out->max_class_chars = static_cast<DWORD>(subs.Int(2));
  auto vals = db_->Prepare(
      "SELECT count(*), coalesce(max(wlen), 0), coalesce(max(length(data)), 0) "
      "FROM vals WHERE key = ?1");
  vals.Bind(1, key);
  if (vals.Step() != SQLITE_ROW) return ERROR_CANTREAD;
  out->values = static_cast<DWORD>(vals.Int(0));
  out->max_value_name_chars = static_cast<DWORD>(vals.Int(1));
  out->max_value_bytes = static_cast<DWORD>(vals.Int(2));
  return ERROR_SUCCESS;
}

LSTATUS Hive::Touch(int64_t key) {
  auto stmt = db_->Prepare("UPDATE keys SET written = ?2 WHERE id = ?1");
  stmt.Bind(1, key).Bind(2, NowFileTime());
  return StatusFromSqlite(stmt.Step());
}

}  // namespace winsim::registry
