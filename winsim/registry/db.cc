#include "winsim/registry/db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "winsim/core/winerror.h"

namespace winsim::registry {

LSTATUS StatusFromSqlite(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return ERROR_SUCCESS;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_SHARING_VIOLATION;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_SCHEMA:
      return ERROR_BADDB;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL:
    case SQLITE_IOERR:
      return ERROR_CANTWRITE;
    case SQLITE_TOOBIG:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_GEN_FAILURE;
  }
}

Statement& Statement::Bind(int i, int64_t v) {
  if (stmt_ != nullptr) sqlite3_bind_int64(stmt_, i, v);
  return *this;
}

Statement& Statement::Bind(int i, std::string_view text) {
  if (stmt_ != nullptr) {
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  return *this;
}

Statement& Statement::BindBlob(int i, const void* data, size_t size) {
  // A zero-length blob must still be a blob, not NULL.
  static const BYTE kEmpty = 0;
  if (stmt_ != nullptr) {
    sqlite3_bind_blob64(stmt_, i, size == 0 ? &kEmpty : data, size, SQLITE_TRANSIENT);
  }
  return *this;
}

Statement& Statement::BindNull(int i) {
  if (stmt_ != nullptr) sqlite3_bind_null(stmt_, i);
  return *this;
}

std::string Statement::Text(int col) {
  const auto* p = sqlite3_column_text(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p), n);
}

std::vector<BYTE> Statement::Blob(int col) {
  const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);
  return p == nullptr ? std::vector<BYTE>() : std::vector<BYTE>(p, p + n);
}

LSTATUS Db::Open(const std::filesystem::path& file, bool create, std::unique_ptr<Db>* out) {
  sqlite3* raw = nullptr;
  // READWRITE falls back to reading only when the file is write-protected, which is how a
  // process without write access to a hive's file still reads it.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
  if (create) flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(raw);
    return rc == SQLITE_CANTOPEN ? ERROR_FILE_NOT_FOUND : StatusFromSqlite(rc);
  }
  std::unique_ptr<Db> db(new Db(file, raw));
  sqlite3_busy_timeout(raw, 10000);
  sqlite3_extended_result_codes(raw, 1);
  // The "-wal" and "-shm" files stay when the last connection closes: a reader without write
  // access to the folder could not make them again, and SQLite needs them to read a WAL
  // database.
  int persist = 1;
  sqlite3_file_control(raw, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  if (create) {
    LSTATUS st = db->Exec("PRAGMA journal_mode=WAL");
    if (st != ERROR_SUCCESS) return st;
  }
  // A process killed mid-write loses nothing that was committed with NORMAL in WAL mode; only
  // a power cut could, which a stand-in machine does not have.
  db->Exec("PRAGMA synchronous=NORMAL");
  *out = std::move(db);
  return ERROR_SUCCESS;
}

Db::~Db() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

LSTATUS Db::Exec(const char* sql) {
  return StatusFromSqlite(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr));
}

Statement Db::Prepare(const char* sql) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) return Statement(it->second);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return Statement(nullptr);
  }
  statements_.emplace(sql, stmt);
  return Statement(stmt);
}

LSTATUS Db::ExecPrepared(const char* sql) {
  Statement stmt = Prepare(sql);
  int rc = stmt.Step();
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? ERROR_SUCCESS : StatusFromSqlite(rc);
}

Db::Txn::Txn(Db& db, bool write) : db_(db), lock_(db.mu_) {
  status_ = db_.ExecPrepared(write ? "BEGIN IMMEDIATE" : "BEGIN");
  open_ = status_ == ERROR_SUCCESS;
}

Db::Txn::~Txn() {
  if (open_) db_.ExecPrepared("ROLLBACK");
}

LSTATUS Db::Txn::Commit() {
  if (!open_) return status_;
  LSTATUS st = db_.ExecPrepared("COMMIT");
  if (st != ERROR_SUCCESS) return st;
  open_ = false;
  return ERROR_SUCCESS;
}

LSTATUS ProtectDatabaseFiles(const std::filesystem::path& file, uid_t owner, gid_t group,
                             mode_t mode) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::string path = file.string() + suffix;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return ERROR_ACCESS_DENIED;
    bool ok = fchown(fd, owner, group) == 0 && fchmod(fd, mode) == 0;
    close(fd);
    if (!ok) return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

}  // namespace winsim::registry
