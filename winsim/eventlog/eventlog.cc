#include "winsim/eventlog/eventlog.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "core/format.h"
#include "winsim/core/machine.h"

namespace winsim {
namespace {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// Every account may write to the Application log and read it, as on Windows; the triggers
// keep the table append-only.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS events("
    " record INTEGER PRIMARY KEY AUTOINCREMENT,"
    " time_generated INTEGER NOT NULL,"
    " log TEXT NOT NULL,"
    " source TEXT NOT NULL,"
    " event_id INTEGER NOT NULL,"
    " type INTEGER NOT NULL,"
    " category INTEGER NOT NULL,"
    " num_strings INTEGER NOT NULL,"
    " strings BLOB NOT NULL,"
    " data BLOB NOT NULL,"
    " pid INTEGER NOT NULL);"
    "CREATE TRIGGER IF NOT EXISTS events_no_update BEFORE UPDATE ON events"
    " BEGIN SELECT RAISE(ABORT, 'the event log is append-only'); END;"
    "CREATE TRIGGER IF NOT EXISTS events_no_delete BEFORE DELETE ON events"
    " BEGIN SELECT RAISE(ABORT, 'the event log is append-only'); END;";

core::Error DbError(sqlite3* db, const char* what) {
  return core::Errorf("event log: %s: %s", what, db ? sqlite3_errmsg(db) : "out of memory");
}

core::Result<Db> Open(bool create) {
  std::filesystem::path path = EventLogDatabasePath();
  if (!create && !std::filesystem::exists(path)) return Db();
  if (create) {
    std::error_code ec;
    std::filesystem::path dir = path.parent_path();
    if (!std::filesystem::exists(dir, ec)) {
      std::filesystem::create_directories(dir, ec);
      if (ec) return core::Errorf("event log: creating %s: %s", dir.string(), ec.message());
      // Any account may add its events; the sticky bit keeps each one's journal its own.
      chmod(dir.c_str(), 01777);
    }
  }
  sqlite3* raw = nullptr;
  int flags = create ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) : SQLITE_OPEN_READONLY;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) return DbError(raw, "open");
  sqlite3_busy_timeout(db.get(), 10000);
  if (create) {
    if (sqlite3_exec(db.get(), kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
      return DbError(db.get(), "schema");
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && st.st_uid == geteuid()) chmod(path.c_str(), 0666);
  }
  return db;
}

std::string JoinStrings(const std::vector<std::string>& strings) {
  std::string out;
  for (size_t i = 0; i < strings.size(); ++i) {
    if (i > 0) out.push_back('\0');
    out += strings[i];
  }
  return out;
}

std::vector<std::string> SplitStrings(std::string_view blob, int64_t count) {
  std::vector<std::string> out;
  if (count <= 0) return out;
  size_t start = 0;
  for (int64_t i = 0; i < count; ++i) {
    size_t end = blob.find('\0', start);
    if (end == std::string_view::npos || i == count - 1) end = blob.size();
    out.emplace_back(blob.substr(start, end - start));
    start = std::min(end + 1, blob.size());
  }
  return out;
}

}  // namespace

std::filesystem::path EventLogDatabasePath() { return RootPath() / "eventlog" / "events.db"; }

core::Status AppendEvent(const EventRecord& event) {
  ASSIGN_OR_RETURN(Db db, Open(/*create=*/true));
  constexpr char kInsert[] =
      "INSERT INTO events(time_generated, log, source, event_id, type, category, num_strings,"
      " strings, data, pid) VALUES(?,?,?,?,?,?,?,?,?,?)";
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), kInsert, -1, &raw, nullptr) != SQLITE_OK) {
    return DbError(db.get(), "prepare");
  }
  Stmt stmt(raw);
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  std::string strings = JoinStrings(event.strings);
  sqlite3_bind_int64(raw, 1, now);
  sqlite3_bind_text(raw, 2, event.log.data(), static_cast<int>(event.log.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(raw, 3, event.source.data(), static_cast<int>(event.source.size()),
                    SQLITE_TRANSIENT);
  sqlite3_bind_int64(raw, 4, event.event_id);
  sqlite3_bind_int(raw, 5, event.type);
  sqlite3_bind_int(raw, 6, event.category);
  sqlite3_bind_int64(raw, 7, static_cast<int64_t>(event.strings.size()));
  // An empty blob is bound through a non-null pointer, else SQLite stores NULL.
  static const char kEmpty = 0;
  sqlite3_bind_blob(raw, 8, strings.empty() ? &kEmpty : strings.data(),
                    static_cast<int>(strings.size()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(raw, 9,
                    event.data.empty() ? static_cast<const void*>(&kEmpty) : event.data.data(),
                    static_cast<int>(event.data.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(raw, 10, event.pid);
  if (sqlite3_step(raw) != SQLITE_DONE) return DbError(db.get(), "insert");
  return core::Ok();
}

core::Result<std::vector<EventRecord>> ReadEventLog(const std::optional<std::string>& log) {
  ASSIGN_OR_RETURN(Db db, Open(/*create=*/false));
  std::vector<EventRecord> out;
  if (!db) return out;
  // A log that no process has written yet has no table either.
  constexpr char kSelect[] =
      "SELECT record, time_generated, log, source, event_id, type, category, num_strings,"
      " strings, data, pid FROM events WHERE ?1 IS NULL OR log = ?1 COLLATE NOCASE"
      " ORDER BY record";
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), kSelect, -1, &raw, nullptr) != SQLITE_OK) {
    if (std::string_view(sqlite3_errmsg(db.get())).find("no such table") !=
        std::string_view::npos) {
      return out;
    }
    return DbError(db.get(), "prepare");
  }
  Stmt stmt(raw);
  if (log) {
    sqlite3_bind_text(raw, 1, log->data(), static_cast<int>(log->size()), SQLITE_TRANSIENT);
  }
  auto text = [&](int col) {
    const unsigned char* p = sqlite3_column_text(raw, col);
    return std::string(p ? reinterpret_cast<const char*>(p) : "",
                       static_cast<size_t>(sqlite3_column_bytes(raw, col)));
  };
  auto blob = [&](int col) {
    const char* p = static_cast<const char*>(sqlite3_column_blob(raw, col));
    return std::string(p ? p : "", p ? static_cast<size_t>(sqlite3_column_bytes(raw, col)) : 0);
  };
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    EventRecord e;
    e.record = sqlite3_column_int64(raw, 0);
    e.time_generated = sqlite3_column_int64(raw, 1);
    e.log = text(2);
    e.source = text(3);
    e.event_id = static_cast<uint32_t>(sqlite3_column_int64(raw, 4));
    e.type = static_cast<uint16_t>(sqlite3_column_int(raw, 5));
    e.category = static_cast<uint16_t>(sqlite3_column_int(raw, 6));
    e.strings = SplitStrings(blob(8), sqlite3_column_int64(raw, 7));
    std::string data = blob(9);
    e.data.assign(data.begin(), data.end());
    e.pid = static_cast<uint32_t>(sqlite3_column_int64(raw, 10));
    out.push_back(std::move(e));
  }
  if (rc != SQLITE_DONE) return DbError(db.get(), "read");
  return out;
}

std::string EventTypeName(uint16_t type) {
  switch (type) {
    case 0x0001:
      return "Error";
    case 0x0002:
      return "Warning";
    case 0x0004:
      return "Information";
    case 0x0008:
      return "Audit Success";
    case 0x0010:
      return "Audit Failure";
    case 0x0000:
      return "Success";
  }
  return std::to_string(type);
}

}  // namespace winsim
