#include "winsim/eventlog/eventlog.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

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

// The triggers keep each log append-only for every writer but the file's owner working on it
// by hand; an account's log is its own file, so no account reaches another's events.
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
    " pid INTEGER NOT NULL,"
    " time_ns INTEGER NOT NULL DEFAULT 0);"
    "CREATE TRIGGER IF NOT EXISTS events_no_update BEFORE UPDATE ON events"
    " BEGIN SELECT RAISE(ABORT, 'the event log is append-only'); END;"
    "CREATE TRIGGER IF NOT EXISTS events_no_delete BEFORE DELETE ON events"
    " BEGIN SELECT RAISE(ABORT, 'the event log is append-only'); END;";

// Folders named "<uid>" or "<uid>.<n>" for n below this.
constexpr int kAccountFolderTries = 16;

core::Error DbError(sqlite3* db, const char* what) {
  return core::Errorf("event log: %s: %s", what, db ? sqlite3_errmsg(db) : "out of memory");
}

std::filesystem::path EventLogDir() { return RootPath() / "eventlog"; }
std::filesystem::path AccountsDir() { return EventLogDir() / "accounts"; }

// Whether `path` is a folder itself (no link), owned by `uid`, that nobody else may write
// into, or (`shared`) root's sticky folder where every account makes its own.
bool FolderTrusted(const std::filesystem::path& path, uid_t uid, bool shared = false) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return false;
  if (shared) return (st.st_mode & S_ISVTX) != 0;
  return (st.st_mode & 022) == 0;
}

// Opens a log; a file that is a link is refused by SQLite itself. What a reader finds in
// another account's file is data only: no function of its schema runs.
core::Result<Db> OpenDb(const std::filesystem::path& path, bool write) {
  sqlite3* raw = nullptr;
  int flags = (write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
              SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) return DbError(raw, "open");
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_busy_timeout(db.get(), 10000);
  if (write && sqlite3_exec(db.get(), kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return DbError(db.get(), "schema");
  }
  return db;
}

// The system's log, for root: made at init, never through a link, and only in root's own
// folder. A machine made before the log existed gets it now.
core::Result<Db> OpenSystemLog() {
  if (!FolderTrusted(EventLogDir(), 0)) {
    return core::Errorf("event log: %s is not root's own folder", EventLogDir().string());
  }
  const std::filesystem::path path = EventLogDatabasePath();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return core::Errorf("event log: %s: %s", path.string(), std::strerror(errno));
  struct stat st {};
  bool ours = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1 &&
              (st.st_mode & 022) == 0;
  close(fd);
  if (!ours) return core::Errorf("event log: %s is not root's own file", path.string());
  return OpenDb(path, /*write=*/true);
}

// The folder of the calling account's own log: the first of "<uid>", "<uid>.1", ... that is
// its own, made when missing. A name another account took is passed over.
core::Result<std::filesystem::path> OwnAccountFolder(uid_t uid) {
  if (!FolderTrusted(AccountsDir(), 0, /*shared=*/true)) {
    return core::Errorf("event log: %s is not the machine's", AccountsDir().string());
  }
  for (int n = 0; n < kAccountFolderTries; ++n) {
    std::string name = std::to_string(uid) + (n == 0 ? "" : "." + std::to_string(n));
    std::filesystem::path dir = AccountsDir() / name;
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      return core::Errorf("event log: %s: %s", dir.string(), std::strerror(errno));
    }
    if (FolderTrusted(dir, uid)) return dir;
  }
  return core::Errorf("event log: every folder name of uid %d is taken by another account", uid);
}

// The uid a folder of accounts/ is named after, when its name is "<uid>" or "<uid>.<n>".
std::optional<uid_t> NamedUid(const std::string& name) {
  size_t dot = name.find('.');
  std::string digits = name.substr(0, dot);
  if (digits.empty() || digits.size() > 10 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  if (dot != std::string::npos) {
    std::string n = name.substr(dot + 1);
    if (n.empty() || n.size() > 2 || n.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
  }
  unsigned long long v = std::stoull(digits);
  if (v > 0xFFFFFFFEull) return std::nullopt;
  return static_cast<uid_t>(v);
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

std::filesystem::path EventLogDatabasePath() { return EventLogDir() / "events.db"; }

core::Status InitEventLog() {
  if (geteuid() != 0) return core::Error("event log: made by root only");
  std::error_code ec;
  std::filesystem::create_directories(AccountsDir(), ec);
  if (ec) return core::Errorf("event log: creating %s: %s", AccountsDir().string(), ec.message());
  // The system's log is root's; every other account makes its own under accounts/, whose
  // sticky bit keeps each from removing another's.
  if (chmod(EventLogDir().c_str(), 0755) != 0 || chmod(AccountsDir().c_str(), 01777) != 0) {
    return core::Errorf("event log: setting modes under %s failed", EventLogDir().string());
  }
  ASSIGN_OR_RETURN(Db db, OpenSystemLog());
  return core::Ok();
}

core::Status AppendEvent(const EventRecord& event) {
  const uid_t uid = geteuid();
  Db db;
  if (uid == 0) {
    ASSIGN_OR_RETURN(db, OpenSystemLog());
  } else {
    ASSIGN_OR_RETURN(std::filesystem::path dir, OwnAccountFolder(uid));
    ASSIGN_OR_RETURN(db, OpenDb(dir / "events.db", /*write=*/true));
  }
  constexpr char kInsert[] =
      "INSERT INTO events(time_generated, log, source, event_id, type, category, num_strings,"
      " strings, data, pid, time_ns) VALUES(?,?,?,?,?,?,?,?,?,?,?)";
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), kInsert, -1, &raw, nullptr) != SQLITE_OK) {
    return DbError(db.get(), "prepare");
  }
  Stmt stmt(raw);
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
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
  sqlite3_bind_int64(raw, 11, now_ns);
  if (sqlite3_step(raw) != SQLITE_DONE) return DbError(db.get(), "insert");
  return core::Ok();
}

namespace {

struct Read {
  EventRecord event;
  int64_t time_ns = 0;
};

// The events of one log file, marked as `uid`'s. A log never written has no file or no table.
core::Status ReadOne(const std::filesystem::path& path, uid_t uid,
                     const std::optional<std::string>& log, std::vector<Read>& out) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return core::Ok();
  if (!S_ISREG(st.st_mode) || st.st_uid != uid) return core::Ok();  // nobody's log
  ASSIGN_OR_RETURN(Db db, OpenDb(path, /*write=*/false));
  constexpr char kSelect[] =
      "SELECT record, time_generated, log, source, event_id, type, category, num_strings,"
      " strings, data, pid, time_ns FROM events WHERE ?1 IS NULL OR log = ?1 COLLATE NOCASE"
      " ORDER BY record";
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), kSelect, -1, &raw, nullptr) != SQLITE_OK) {
    if (std::string_view(sqlite3_errmsg(db.get())).find("no such table") !=
        std::string_view::npos) {
      return core::Ok();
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
    Read r;
    EventRecord& e = r.event;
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
    e.uid = uid;
    r.time_ns = sqlite3_column_int64(raw, 11);
    out.push_back(std::move(r));
  }
  if (rc != SQLITE_DONE) return DbError(db.get(), "read");
  return core::Ok();
}

}  // namespace

core::Result<std::vector<EventRecord>> ReadEventLog(const std::optional<std::string>& log) {
  std::vector<Read> all;
  RETURN_IF_ERROR(ReadOne(EventLogDatabasePath(), 0, log, all));
  std::error_code ec;
  std::vector<std::pair<std::string, uid_t>> folders;
  for (const auto& entry : std::filesystem::directory_iterator(AccountsDir(), ec)) {
    std::string name = entry.path().filename().string();
    auto uid = NamedUid(name);
    // Only a folder its account owns is that account's log.
    if (uid && *uid != 0 && FolderTrusted(entry.path(), *uid)) folders.emplace_back(name, *uid);
  }
  std::sort(folders.begin(), folders.end());
  for (const auto& [name, uid] : folders) {
    // An account's log is that account's file: one it made unreadable costs only its own
    // events, never the others'.
    std::vector<Read> of_account;
    if (ReadOne(AccountsDir() / name / "events.db", uid, log, of_account).ok()) {
      for (Read& r : of_account) all.push_back(std::move(r));
    }
  }
  // One order over every log: when each event was written; a log's own order breaks ties.
  std::stable_sort(all.begin(), all.end(),
                   [](const Read& a, const Read& b) { return a.time_ns < b.time_ns; });
  std::vector<EventRecord> out;
  out.reserve(all.size());
  for (Read& r : all) {
    r.event.record = static_cast<int64_t>(out.size()) + 1;
    out.push_back(std::move(r.event));
  }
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
