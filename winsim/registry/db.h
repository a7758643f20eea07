// A thin layer over one SQLite file of the registry (a hive or the table of loaded hives):
// prepared statements kept for the connection's life, and transactions that hold the
// connection's lock so that each thread's transaction stands alone.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "winsim/core/wintypes.h"

namespace winsim::registry {

// The Windows status for a failed SQLite call.
LSTATUS StatusFromSqlite(int rc);

class Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Statement() {
    if (stmt_ != nullptr) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int i, int64_t v);
  Statement& Bind(int i, std::string_view text);
  Statement& BindBlob(int i, const void* data, size_t size);
  Statement& BindNull(int i);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return stmt_ == nullptr ? SQLITE_ERROR : sqlite3_step(stmt_); }
  int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  bool IsNull(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::string Text(int col);
  std::vector<BYTE> Blob(int col);

 private:
  sqlite3_stmt* stmt_;
};

class Db {
 public:
  // Opens (or, with `create`, makes) the file, in WAL mode with a busy time-out.
  static LSTATUS Open(const std::filesystem::path& file, bool create, std::unique_ptr<Db>* out);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  const std::filesystem::path& file() const { return file_; }
  // Runs SQL without results (schema, pragmas).
  LSTATUS Exec(const char* sql);
  // Runs one statement without results, prepared once per connection (BEGIN, COMMIT: they run
  // on every call, and parsing them each time costs more than running them).
  LSTATUS ExecPrepared(const char* sql);
  // The statement for `sql`, prepared once per connection. Only inside a transaction.
  Statement Prepare(const char* sql);
  int64_t LastInsertId() { return sqlite3_last_insert_rowid(db_); }
  int Changes() { return sqlite3_changes(db_); }

  // A transaction: deferred for reads, immediate for writes (so a writer waits for another
  // writer at its start instead of failing halfway). Rolled back unless committed.
  class Txn {
   public:
    Txn(Db& db, bool write);
    ~Txn();
    Txn(const Txn&) = delete;
    Txn& operator=(const Txn&) = delete;
    LSTATUS status() const { return status_; }
    LSTATUS Commit();

   private:
    Db& db_;
    std::unique_lock<std::mutex> lock_;
    LSTATUS status_;
    bool open_ = false;
  };

 private:
  Db(std::filesystem::path file, sqlite3* db) : file_(std::move(file)), db_(db) {}
  std::filesystem::path file_;
  sqlite3* db_;
  std::mutex mu_;  // one transaction at a time on this connection
  std::map<const char*, sqlite3_stmt*> statements_;
};

// Makes the "-wal" and "-shm" companions of a WAL database exist with the database file's
// owner and mode (see db.cc for why readers need them).
LSTATUS ProtectDatabaseFiles(const std::filesystem::path& file, uid_t owner, gid_t group,
                             mode_t mode);

}  // namespace winsim::registry
