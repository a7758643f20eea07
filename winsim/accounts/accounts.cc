#include "winsim/accounts/accounts.h"

#include <crypt.h>
#include <fcntl.h>
#include <grp.h>
#include <sqlite3.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "core/format.h"
#include "core/utf.h"
#include "winsim/core/machine.h"
#include "winsim/core/winerror.h"

namespace winsim::accounts {
namespace {

constexpr char kSidAdministrators[] = "S-1-5-32-544";
constexpr char kSidUsers[] = "S-1-5-32-545";
constexpr char kSidGuests[] = "S-1-5-32-546";
constexpr char kSidRemoteDesktopUsers[] = "S-1-5-32-555";

std::filesystem::path Dir() { return RootPath() / "accounts"; }
std::filesystem::path AccountsFile() { return Dir() / "accounts.db"; }
std::filesystem::path SecretsFile() { return Dir() / "secrets.db"; }

core::Error WinError(uint32_t code, std::string text) {
  return core::Error::Windows(code, std::move(text));
}

// One connection for one operation: every read sees the latest committed state.
class Db {
 public:
  ~Db() {
    if (db_ != nullptr) sqlite3_close(db_);
  }
  static core::Result<std::unique_ptr<Db>> Open(const std::filesystem::path& path, bool write) {
    auto db = std::unique_ptr<Db>(new Db);
    int flags = write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    int rc = sqlite3_open_v2(path.c_str(), &db->db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      int err = errno;
      std::error_code ec;
      if (!std::filesystem::exists(path, ec)) {
        return WinError(ERROR_FILE_NOT_FOUND,
                        core::Format("the machine has no account database (%s)", path.string()));
      }
      if (rc == SQLITE_CANTOPEN && (err == EACCES || err == EPERM)) {
        return WinError(ERROR_ACCESS_DENIED, "access to the account database is denied");
      }
      return WinError(ERROR_CANTOPEN,
                      core::Format("opening %s: %s", path.string(), sqlite3_errstr(rc)));
    }
    sqlite3_busy_timeout(db->db_, 5000);
    sqlite3_extended_result_codes(db->db_, 1);
    return db;
  }

  core::Status Exec(const char* sql) {
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
    std::string text = msg != nullptr ? msg : "";
    sqlite3_free(msg);
    if (rc != SQLITE_OK) return Fail(rc, text);
    return core::Ok();
  }

  core::Error Fail(int rc, const std::string& text) const {
    int primary = rc & 0xff;
    if (primary == SQLITE_READONLY || primary == SQLITE_PERM || primary == SQLITE_AUTH) {
      return WinError(ERROR_ACCESS_DENIED, "access to the account database is denied");
    }
    return WinError(ERROR_BADDB, core::Format("account database: %s", text));
  }

  sqlite3* get() { return db_; }

 private:
  Db() = default;
  sqlite3* db_ = nullptr;
};

class Stmt {
 public:
  Stmt(Db& db, const char* sql) : db_(db) {
    rc_ = sqlite3_prepare_v2(db.get(), sql, -1, &stmt_, nullptr);
  }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt& Bind(std::string_view text) {
    sqlite3_bind_text(stmt_, ++n_, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Bind(int64_t v) {
    sqlite3_bind_int64(stmt_, ++n_, v);
    return *this;
  }
  Stmt& BindNull() {
    sqlite3_bind_null(stmt_, ++n_);
    return *this;
  }
  // True for a row, false at the end.
  core::Result<bool> Step() {
    if (rc_ != SQLITE_OK) return db_.Fail(rc_, sqlite3_errmsg(db_.get()));
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return db_.Fail(rc, sqlite3_errmsg(db_.get()));
  }
  core::Status Run() {
    auto r = Step();
    if (!r.ok()) return r.error();
    return core::Ok();
  }
  std::string Text(int col) {
    const auto* p = sqlite3_column_text(stmt_, col);
    return p != nullptr
               ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt_, col))
               : std::string();
  }
  int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  bool IsNull(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

 private:
  Db& db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
  int n_ = 0;
};

// A write transaction, rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(Db& db) : db_(db) {}
  ~Transaction() {
    if (begun_ && !done_) (void)db_.Exec("ROLLBACK");
  }
  core::Status Begin() {
    RETURN_IF_ERROR(db_.Exec("BEGIN IMMEDIATE"));
    begun_ = true;
    return core::Ok();
  }
  core::Status Commit() {
    RETURN_IF_ERROR(db_.Exec("COMMIT"));
    done_ = true;
    return core::Ok();
  }

 private:
  Db& db_;
  bool begun_ = false;
  bool done_ = false;
};

core::Result<std::unique_ptr<Db>> OpenAccounts(bool write) {
  return Db::Open(AccountsFile(), write);
}

core::Result<std::string> MachineValue(Db& db, const char* key) {
  Stmt s(db, "SELECT value FROM machine WHERE key = ?");
  s.Bind(key);
  ASSIGN_OR_RETURN(bool row, s.Step());
  if (!row) return WinError(ERROR_BADDB, core::Format("account database lacks %s", key));
  return s.Text(0);
}

std::string MachineSidOf(Db& db) { return MachineValue(db, "machine_sid").value_or(""); }

User ReadUser(Stmt& s, const std::string& machine_sid) {
  User u;
  u.rid = static_cast<uint32_t>(s.Int(0));
  u.name = s.Text(1);
  u.flags = static_cast<uint32_t>(s.Int(2));
  u.full_name = s.Text(3);
  u.comment = s.Text(4);
  if (!s.IsNull(5)) u.uid = static_cast<uid_t>(s.Int(5));
  u.sid = machine_sid + "-" + std::to_string(u.rid);
  return u;
}

constexpr char kUserColumns[] = "SELECT rid, name, flags, full_name, comment, uid FROM users ";

core::Result<User> UserWhere(Db& db, const char* where, const std::function<void(Stmt&)>& bind) {
  std::string sql = std::string(kUserColumns) + where;
  Stmt s(db, sql.c_str());
  bind(s);
  ASSIGN_OR_RETURN(bool row, s.Step());
  if (!row) return WinError(NERR_UserNotFound, "The user name could not be found.");
  return ReadUser(s, MachineSidOf(db));
}

core::Result<Group> GroupWhere(Db& db, const char* where, const std::function<void(Stmt&)>& bind) {
  std::string sql = std::string("SELECT sid, name, comment FROM groups ") + where;
  Stmt s(db, sql.c_str());
  bind(s);
  ASSIGN_OR_RETURN(bool row, s.Step());
  if (!row) return WinError(ERROR_NO_SUCH_ALIAS, "The specified local group does not exist.");
  return Group{s.Text(1), s.Text(0), s.Text(2)};
}

core::Result<User> FindUserIn(Db& db, std::string_view name) {
  std::string key = NameKey(name);
  return UserWhere(db, "WHERE name_key = ?", [&](Stmt& s) { s.Bind(key); });
}

core::Result<Group> FindGroupIn(Db& db, std::string_view name) {
  std::string key = NameKey(name);
  return GroupWhere(db, "WHERE name_key = ?", [&](Stmt& s) { s.Bind(key); });
}

// Windows refuses these in account names.
core::Status CheckName(std::string_view name, size_t max_chars, uint32_t code) {
  std::u16string wide = core::Utf8ToUtf16(name);
  if (wide.empty() || wide.size() > max_chars) {
    return WinError(code, "The account name is invalid.");
  }
  bool only_dots_and_spaces = true;
  for (char16_t c : wide) {
    if (c < 0x20 ||
        std::u16string_view(u"\"/\\[]:;|=,+*?<>@").find(c) != std::u16string_view::npos) {
      return WinError(code, "The account name is invalid.");
    }
    if (c != u'.' && c != u' ') only_dots_and_spaces = false;
  }
  if (only_dots_and_spaces) return WinError(code, "The account name is invalid.");
  return core::Ok();
}

// Whether the name is taken by a user or a group (one name space).
core::Result<int> NameTaken(Db& db, const std::string& key) {
  {
    Stmt s(db, "SELECT 1 FROM users WHERE name_key = ?");
    s.Bind(key);
    ASSIGN_OR_RETURN(bool row, s.Step());
    if (row) return 1;
  }
  Stmt s(db, "SELECT 1 FROM groups WHERE name_key = ?");
  s.Bind(key);
  ASSIGN_OR_RETURN(bool row, s.Step());
  return row ? 2 : 0;
}

core::Result<uint32_t> NextRid(Db& db) {
  ASSIGN_OR_RETURN(std::string text, MachineValue(db, "next_rid"));
  uint32_t rid = static_cast<uint32_t>(std::stoul(text));
  Stmt s(db, "UPDATE machine SET value = ? WHERE key = 'next_rid'");
  s.Bind(std::to_string(rid + 1));
  RETURN_IF_ERROR(s.Run());
  return rid;
}

core::Status InsertUser(Db& db, const NewUser& u, uint32_t rid) {
  Stmt s(db,
         "INSERT INTO users(rid, name, name_key, flags, full_name, comment) "
         "VALUES(?, ?, ?, ?, ?, ?)");
  s.Bind(static_cast<int64_t>(rid)).Bind(u.name).Bind(NameKey(u.name));
  s.Bind(static_cast<int64_t>(u.flags)).Bind(u.full_name).Bind(u.comment);
  return s.Run();
}

core::Status InsertGroup(Db& db, std::string_view sid, std::string_view name,
                         std::string_view comment) {
  Stmt s(db, "INSERT INTO groups(sid, name, name_key, comment) VALUES(?, ?, ?, ?)");
  s.Bind(sid).Bind(name).Bind(NameKey(name)).Bind(comment);
  return s.Run();
}

core::Status InsertMember(Db& db, std::string_view group_sid, std::string_view member_sid) {
  Stmt s(db, "INSERT INTO members(group_sid, member_sid) VALUES(?, ?)");
  s.Bind(group_sid).Bind(member_sid);
  return s.Run();
}

constexpr int kDomainUser = 0;
constexpr int kDomainGroup = 1;

core::Status InsertDomainAccount(Db& db, uint32_t rid, std::string_view name, int kind) {
  Stmt s(db, "INSERT INTO domain_accounts(rid, name, name_key, kind) VALUES(?, ?, ?, ?)");
  s.Bind(static_cast<int64_t>(rid)).Bind(name).Bind(NameKey(name)).Bind(int64_t{kind});
  return s.Run();
}

core::Status InsertDomainMember(Db& db, uint32_t group_rid, std::string_view member_sid) {
  Stmt s(db, "INSERT INTO domain_members(group_rid, member_sid) VALUES(?, ?)");
  s.Bind(static_cast<int64_t>(group_rid)).Bind(member_sid);
  return s.Run();
}

bool LooksLikeSid(std::string_view sid) {
  if (sid.size() < 5 || sid.substr(0, 4) != "S-1-") return false;
  bool digit = false;
  for (char c : sid.substr(4)) {
    if (c == '-') {
      if (!digit) return false;
      digit = false;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      return false;
    }
  }
  return digit;
}

core::Result<uint32_t> Random32() {
  uint32_t v = 0;
  if (getrandom(&v, sizeof v, 0) != sizeof v) return core::Error("reading random bytes failed");
  return v;
}

// A gid that no group of this host has, so that only root's setgroups can grant it.
core::Result<gid_t> PickElevationGid() {
  for (int attempt = 0; attempt < 64; ++attempt) {
    ASSIGN_OR_RETURN(uint32_t r, Random32());
    gid_t gid = static_cast<gid_t>(1000000000u + r % 1000000000u);
    if (getgrgid(gid) == nullptr) return gid;
  }
  return core::Error("no free gid for the elevation group");
}

core::Status CreateFileWithMode(const std::filesystem::path& path, mode_t mode) {
  int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) return core::Errorf("creating %s: %s", path.string(), std::strerror(errno));
  int rc = fchmod(fd, mode);
  ::close(fd);
  if (rc != 0) return core::Errorf("setting the mode of %s failed", path.string());
  return core::Ok();
}

// Constant-time comparison of two hash texts.
bool SameHash(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

core::Result<std::string> HashPassword(std::string_view password) {
  if (password.find('\0') != std::string_view::npos) {
    return WinError(ERROR_INVALID_PARAMETER, "a password cannot hold a NUL character");
  }
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // bcrypt at cost 10; libcrypt draws the salt from the system's random source.
  if (crypt_gensalt_rn("$2b$", 10, nullptr, 0, salt, sizeof salt) == nullptr) {
    return core::Error("making a password salt failed");
  }
  crypt_data data;
  std::memset(&data, 0, sizeof data);
  std::string clear(password);
  const char* hash = crypt_rn(clear.c_str(), salt, &data, sizeof data);
  explicit_bzero(clear.data(), clear.size());
  if (hash == nullptr || hash[0] == '*') return core::Error("hashing the password failed");
  std::string out = hash;
  explicit_bzero(&data, sizeof data);
  return out;
}

}  // namespace

std::string NameKey(std::string_view name) {
  // Windows compares account names by its case table, which is Unicode's: each code point by
  // its simple case folding; a byte outside UTF-8 is U+FFFD, as in the name's UTF-16 form.
  std::string out;
  for (size_t pos = 0; pos < name.size();) {
    size_t width = 1;
    auto c = core::DecodeUtf8(name, pos, width);
    pos += width;
    char32_t folded = U'\uFFFD';
    if (c)
      folded = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(*c), U_FOLD_CASE_DEFAULT));
    core::AppendUtf8(out, folded);
  }
  return out;
}

core::Status CreateDatabase(const MachineFacts& facts) {
  std::error_code ec;
  std::filesystem::create_directories(Dir(), ec);
  if (ec) return core::Errorf("creating %s: %s", Dir().string(), ec.message());
  if (chmod(Dir().c_str(), 0755) != 0)
    return core::Errorf("setting the mode of %s", Dir().string());
  RETURN_IF_ERROR(CreateFileWithMode(AccountsFile(), 0644));
  RETURN_IF_ERROR(CreateFileWithMode(SecretsFile(), 0600));

  ASSIGN_OR_RETURN(uint32_t a, Random32());
  ASSIGN_OR_RETURN(uint32_t b, Random32());
  ASSIGN_OR_RETURN(uint32_t c, Random32());
  std::string machine_sid = core::Format("S-1-5-21-%d-%d-%d", a, b, c);
  ASSIGN_OR_RETURN(gid_t egid, PickElevationGid());

  {
    ASSIGN_OR_RETURN(auto secrets, Db::Open(SecretsFile(), true));
    RETURN_IF_ERROR(
        secrets->Exec("CREATE TABLE passwords(rid INTEGER PRIMARY KEY, hash TEXT NOT NULL);"
                      "CREATE TABLE domain_passwords(rid INTEGER PRIMARY KEY, hash TEXT NOT NULL)"));
  }
  ASSIGN_OR_RETURN(auto db, OpenAccounts(true));
  Transaction tx(*db);
  RETURN_IF_ERROR(tx.Begin());
  RETURN_IF_ERROR(db->Exec(
      "CREATE TABLE machine(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
      "CREATE TABLE users(rid INTEGER PRIMARY KEY, name TEXT NOT NULL, "
      "  name_key TEXT NOT NULL UNIQUE, flags INTEGER NOT NULL, full_name TEXT NOT NULL, "
      "  comment TEXT NOT NULL, uid INTEGER UNIQUE);"
      "CREATE TABLE groups(sid TEXT PRIMARY KEY, name TEXT NOT NULL, "
      "  name_key TEXT NOT NULL UNIQUE, comment TEXT NOT NULL);"
      "CREATE TABLE members(seq INTEGER PRIMARY KEY AUTOINCREMENT, group_sid TEXT NOT NULL, "
      "  member_sid TEXT NOT NULL, UNIQUE(group_sid, member_sid));"
      "CREATE TABLE domain_accounts(rid INTEGER PRIMARY KEY, name TEXT NOT NULL, "
      "  name_key TEXT NOT NULL UNIQUE, kind INTEGER NOT NULL);"
      "CREATE TABLE domain_members(seq INTEGER PRIMARY KEY AUTOINCREMENT, "
      "  group_rid INTEGER NOT NULL, member_sid TEXT NOT NULL, UNIQUE(group_rid, member_sid));"
      "CREATE TABLE logon_restrictions(sid TEXT PRIMARY KEY, flags INTEGER NOT NULL);"));
  auto put = [&](const char* key, const std::string& value) {
    Stmt s(*db, "INSERT INTO machine(key, value) VALUES(?, ?)");
    s.Bind(key).Bind(value);
    return s.Run();
  };
  RETURN_IF_ERROR(put("machine_sid", machine_sid));
  RETURN_IF_ERROR(put("elevation_gid", std::to_string(egid)));
  RETURN_IF_ERROR(put("computer_name", facts.computer_name));
  RETURN_IF_ERROR(put("domain", facts.domain_netbios.value_or("")));
  RETURN_IF_ERROR(put("next_rid", std::to_string(kFirstUserRid)));
  std::string domain_sid;
  if (facts.domain_netbios) {
    ASSIGN_OR_RETURN(uint32_t d1, Random32());
    ASSIGN_OR_RETURN(uint32_t d2, Random32());
    ASSIGN_OR_RETURN(uint32_t d3, Random32());
    domain_sid = core::Format("S-1-5-21-%d-%d-%d", d1, d2, d3);
  }
  RETURN_IF_ERROR(put("domain_sid", domain_sid));
  RETURN_IF_ERROR(put("domain_fqdn", facts.domain_fqdn.value_or("")));
  RETURN_IF_ERROR(put("next_domain_rid", std::to_string(kFirstUserRid)));

  NewUser admin{"Administrator", "", "Built-in account for administering the computer/domain",
                kUfScript | kUfNormalAccount | kUfDontExpirePasswd, kRidAdministrator};
  NewUser guest{
      "Guest", "", "Built-in account for guest access to the computer/domain",
      kUfScript | kUfAccountDisable | kUfPasswdCantChange | kUfNormalAccount | kUfDontExpirePasswd,
      kRidGuest};
  RETURN_IF_ERROR(InsertUser(*db, admin, kRidAdministrator));
  RETURN_IF_ERROR(InsertUser(*db, guest, kRidGuest));
  RETURN_IF_ERROR(
      InsertGroup(*db, kSidAdministrators, "Administrators",
                  "Administrators have complete and unrestricted access to the computer/domain"));
  RETURN_IF_ERROR(InsertGroup(*db, kSidUsers, "Users",
                              "Users are prevented from making accidental or intentional "
                              "system-wide changes and can run most applications"));
  RETURN_IF_ERROR(InsertGroup(*db, kSidGuests, "Guests",
                              "Guests have the same access as members of the Users group by "
                              "default, except for the Guest account which is further "
                              "restricted"));
  RETURN_IF_ERROR(InsertGroup(*db, kSidRemoteDesktopUsers, "Remote Desktop Users",
                              "Members in this group are granted the right to logon remotely"));
  RETURN_IF_ERROR(InsertMember(*db, kSidAdministrators, machine_sid + "-500"));
  RETURN_IF_ERROR(InsertMember(*db, kSidGuests, machine_sid + "-501"));
  if (!domain_sid.empty()) {
    const struct {
      uint32_t rid;
      const char* name;
      int kind;
    } builtin[] = {{kRidAdministrator, "Administrator", kDomainUser},
                   {kRidDomainAdmins, "Domain Admins", kDomainGroup},
                   {kRidDomainUsers, "Domain Users", kDomainGroup}};
    for (const auto& a : builtin) RETURN_IF_ERROR(InsertDomainAccount(*db, a.rid, a.name, a.kind));
    const std::string admin = domain_sid + "-500";
    RETURN_IF_ERROR(InsertDomainMember(*db, kRidDomainAdmins, admin));
    RETURN_IF_ERROR(InsertDomainMember(*db, kRidDomainUsers, admin));
    RETURN_IF_ERROR(InsertMember(*db, kSidAdministrators, domain_sid + "-512"));
    RETURN_IF_ERROR(InsertMember(*db, kSidUsers, domain_sid + "-513"));
  }
  return tx.Commit();
}

core::Result<std::string> MachineSid() {
  ASSIGN_OR_RETURN(auto db, OpenAccounts(false));
  return MachineValue(*db, "machine_sid");
}

core::Result<gid_t> ElevationGid() {
  ASSIGN_OR_RETURN(auto db, OpenAccounts(false));
  ASSIGN_OR_RETURN(std::string v, MachineValue(*db, "elevation_gid"));
  return static_cast<gid_t>(std::stoul(v));
}

core::Result<std::string> ComputerName() {
  ASSIGN_OR_RETURN(auto db, OpenAccounts(false));
  return MachineValue(*db, "computer_name");
}

core::Result<std::string> DomainOrWorkgroup() {
  ASSIGN_OR_RETURN(auto db, OpenAccounts(false));
  ASSIGN_OR_RETURN(std::string v, MachineValue(*db, "domain"));
  return v.empty() ? std::string("WORKGROUP") : v;
}

core::Result<std::optional<std::string>> JoinedDomain() {
  ASSIGN_OR_RETURN(auto db, OpenAccounts(false));
  ASSIGN_OR_RETURN(std::string v, MachineValue(*db, "domain"));
  if (v.empty()) return std::optional<std::string>();
  return std::optional<std::string>(v);
}

core::Result<User> CreateUser(const NewUser& user) {
  RETURN_IF_ERROR(CheckName(user.name, 20, NERR_BadUsername));
  ASSIGN_OR_RETURN(auto db, OpenAccounts(true));
  Transaction tx(*db);
  RETURN_IF_ERROR(tx.Begin());
  ASSIGN_OR_RETURN(int taken, NameTaken(*db, NameKey(user.name)));
  if (taken == 1) return WinError(NERR_UserExists, "The account already exists.");
  if (taken == 2) return WinError(NERR_GroupExists, "The group already exists.");
  uint32_t rid = 0;
  if (user.rid) {
    rid = *user.rid;
  } else {
    ASSIGN_OR_RETURN(rid, NextRid(*db));
  }
  RETURN_IF_ERROR(InsertUser(*db, user, rid));
  RETURN_IF_ERROR(tx.Commit());
  return FindUser(user.name);
}

core::Status DeleteUser(std::string_view name) {
  ASSIGN_OR_RETURN(auto db, OpenAccounts(true));
  Transaction tx(*db);
  RETURN_IF_ERROR(tx.Begin());
  ASSIGN_OR_RETURN(User u, FindUserIn(*db, name));
  {
    Stmt s(*db, "DELETE FROM users WHERE rid = ?");
    s.Bind(static_cast<int64_t>(u.rid));
    RETURN_IF_ERROR(s.Run());
  }
  {
    Stmt s(*db, "DELETE FROM members WHERE member_sid = ?");
    s.Bind(u.sid);
    RETURN_IF_ERROR(s.Run());
  }
  RETURN_IF_ERROR(tx.Commit());
  // The hash store is root's; a caller that could change accounts.db is root too.
  auto secrets = Db::Open(SecretsFile(), true);
  if (secrets.ok()) {
    Stmt s(**secrets, "DELETE FROM passwords WHERE rid = ?");
    s.Bind(static_cast<int64_t>(u.rid));
    RETURN_IF_ERROR(s.Run());
  }
  return core::Ok();
}

core::Result<User> FindUser(std::string_view name) {
  ASSIGN_OR_RETURN(auto db, OpenAccounts(false));
  return FindUserIn(*db, name);
}

core::Result<User> FindUserBySid(std::string_view sid) {
  ASSIGN_OR_RETURN(auto db, OpenAccounts(false));
  std::string prefix = MachineSidOf(*db) + "-";
  if (sid.size() <= prefix.size() || sid.substr(0, prefix.size()) != prefix) {
    return WinError(NERR_UserNotFound, "The user name could not be found.");
  }
  std::string rid_text(sid.substr(prefix.size()));
  if (rid_text.find_first_not_of("0123456789") != std::string::npos || rid_text.size() > 10) {
    return WinError(NERR_UserNotFound, "The user name could not be found.");
  }
  int64_t rid = std::stoll(rid_text);
  return UserWhere(*db, "WHERE rid = ?", [&](Stmt& s) { s.Bind(rid); });
}

core::Result<User> FindUserByUid(uid_t uid) {
  ASSIGN_OR_RETURN(auto db, OpenAccounts(false));
  return UserWhere(*db, "WHERE uid = ?", [&](Stmt& s) { s.Bind(static_cast<int64_t>(uid)); });
}

core::Result<std::vector<User>> ListUsers() {
  ASSIGN_OR_RETURN(auto db, OpenAccounts(false));
  std::string machine = MachineSidOf(*db);
  std::string sql = std::string(kUserColumns) + "ORDER BY name_key";
  Stmt s(*db, sql.c_str());
  std::vector<User> out;
  while (true) {
    ASSIGN_OR_RETURN(bool row, s.Step());
    if (!row) break;
    out.push_back(ReadUser(s, machine));
  }
  return out;
}

namespace {
core::Status UpdateUserColumn(std::string_view name, const char* sql,
                              const std::function<void(Stmt&)>& bind) {
  ASSIGN_OR_RETURN(auto db, OpenAccounts(true));
  Transaction tx(*db);
  RETURN_IF_ERROR(tx.Begin());
  ASSIGN_OR_RETURN(User u, FindUserIn(*db, name));
  Stmt s(*db, sql);
  bind(s);
  s.Bind(static_cast<int64_t>(u.rid));
  RETURN_IF_ERROR(s.Run());
  return tx.Commit();
}
}  // namespace

core::Status SetUserFlags(std::string_view name, uint32_t flags) {
  return UpdateUserColumn(name, "UPDATE users SET flags = ? WHERE rid = ?",
                          [&](Stmt& s) { s.Bind(static_cast<int64_t>(flags)); });
}

core::Status SetUserFullName(std::string_view name, std::string_view full_name) {
  return UpdateUserColumn(name, "UPDATE users SET full_name = ? WHERE rid = ?",
                          [&](Stmt& s) { s.Bind(full_name); });
}

core::Status SetUserComment(std::string_view name, std::string_view comment) {
  return UpdateUserColumn(name, "UPDATE users SET comment = ? WHERE rid = ?",
                          [&](Stmt& s) { s.Bind(comment); });
}

core::Status BindUid(std::string_view name, std::optional<uid_t> uid) {
  if (uid && *uid == 0) {
    return WinError(ERROR_INVALID_PARAMETER, "uid 0 is the local system account");
  }
  ASSIGN_OR_RETURN(auto db, OpenAccounts(true));
  Transaction tx(*db);
  RETURN_IF_ERROR(tx.Begin());
  ASSIGN_OR_RETURN(User u, FindUserIn(*db, name));
  if (uid) {
    Stmt s(*db, "SELECT name FROM users WHERE uid = ? AND rid != ?");
    s.Bind(static_cast<int64_t>(*uid)).Bind(static_cast<int64_t>(u.rid));
    ASSIGN_OR_RETURN(bool row, s.Step());
    if (row) {
      return WinError(ERROR_ALREADY_EXISTS,
                      core::Format("uid %d is bound to the account %s", *uid, s.Text(0)));
    }
  }
  Stmt s(*db, "UPDATE users SET uid = ? WHERE rid = ?");
  if (uid) {
    s.Bind(static_cast<int64_t>(*uid));
  } else {
    s.BindNull();
  }
  s.Bind(static_cast<int64_t>(u.rid));
  RETURN_IF_ERROR(s.Run());
  return tx.Commit();
}

core::Status SetPassword(std::string_view name, std::string_view password) {
  ASSIGN_OR_RETURN(User u, FindUser(name));
  ASSIGN_OR_RETURN(std::string hash, HashPassword(password));
  ASSIGN_OR_RETURN(auto secrets, Db::Open(SecretsFile(), true));
  Stmt s(*secrets, "INSERT OR REPLACE INTO passwords(rid, hash) VALUES(?, ?)");
  s.Bind(static_cast<int64_t>(u.rid)).Bind(hash);
  return s.Run();
}

core::Result<bool> CheckPassword(std::string_view name, std::string_view password) {
  ASSIGN_OR_RETURN(User u, FindUser(name));
  ASSIGN_OR_RETURN(auto secrets, Db::Open(SecretsFile(), false));
  Stmt s(*secrets, "SELECT hash FROM passwords WHERE rid = ?");
  s.Bind(static_cast<int64_t>(u.rid));
  ASSIGN_OR_RETURN(bool row, s.Step());
  if (!row || password.find('\0') != std::string_view::npos) return false;
  std::string stored = s.Text(0);
  crypt_data data;
  std::memset(&data, 0, sizeof data);
  std::string clear(password);
  const char* hash = crypt_rn(clear.c_str(), stored.c_str(), &data, sizeof data);
  explicit_bzero(clear.data(), clear.size());
  bool same = hash != nullptr && hash[0] != '*' && SameHash(hash, stored);
  explicit_bzero(&data, sizeof data);
  return same;
}

namespace {

// Checks `password` against a stored hash text, in constant time.
bool MatchesHash(const std::string& stored, std::string_view password) {
  if (password.find('\0') != std::string_view::npos) return false;
  crypt_data data;
  std::memset(&data, 0, sizeof data);
  std::string clear(password);
  const char* hash = crypt_rn(clear.c_str(), stored.c_str(), &data, sizeof data);
  explicit_bzero(clear.data(), clear.size());
  bool same = hash != nullptr && hash[0] != '*' && SameHash(hash, stored);
  explicit_bzero(&data, sizeof data);
  return same;
}

core::Result<int64_t> DomainUserRid(std::string_view name) {
  ASSIGN_OR_RETURN(Account a, FindDomainAccount(name));
  if (a.kind != AccountKind::kUser) {
    return WinError(NERR_UserNotFound, "The user name could not be found.");
  }
  return static_cast<int64_t>(std::stoll(a.sid.substr(a.sid.rfind('-') + 1)));
}

}  // namespace

core::Status SetLogonRestrictions(std::string_view sid, uint32_t restrictions) {
  if (!LooksLikeSid(sid)) return WinError(ERROR_INVALID_SID, "The security ID is not valid.");
  ASSIGN_OR_RETURN(auto db, OpenAccounts(true));
  RETURN_IF_ERROR(db->Exec(
      "CREATE TABLE IF NOT EXISTS logon_restrictions(sid TEXT PRIMARY KEY, flags INTEGER NOT "
      "NULL)"));
  Stmt s(*db, "INSERT OR REPLACE INTO logon_restrictions(sid, flags) VALUES(?, ?)");
  s.Bind(sid).Bind(static_cast<int64_t>(restrictions));
  return s.Run();
}

core::Result<uint32_t> LogonRestrictions(std::string_view sid) {
  ASSIGN_OR_RETURN(auto db, OpenAccounts(false));
  {
    Stmt t(*db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'logon_restrictions'");
    ASSIGN_OR_RETURN(bool exists, t.Step());
    if (!exists) return 0u;
  }
  Stmt s(*db, "SELECT flags FROM logon_restrictions WHERE sid = ?");
  s.Bind(sid);
  ASSIGN_OR_RETURN(bool row, s.Step());
  return row ? static_cast<uint32_t>(s.Int(0)) : 0u;
}

core::Status SetDomainPassword(std::string_view name, std::string_view password) {
  ASSIGN_OR_RETURN(int64_t rid, DomainUserRid(name));
  ASSIGN_OR_RETURN(std::string hash, HashPassword(password));
  ASSIGN_OR_RETURN(auto secrets, Db::Open(SecretsFile(), true));
  RETURN_IF_ERROR(secrets->Exec(
      "CREATE TABLE IF NOT EXISTS domain_passwords(rid INTEGER PRIMARY KEY, hash TEXT NOT NULL)"));
  Stmt s(*secrets, "INSERT OR REPLACE INTO domain_passwords(rid, hash) VALUES(?, ?)");
  s.Bind(rid).Bind(hash);
  return s.Run();
}

core::Result<bool> CheckDomainPassword(std::string_view name, std::string_view password) {
  ASSIGN_OR_RETURN(int64_t rid, DomainUserRid(name));
  ASSIGN_OR_RETURN(auto secrets, Db::Open(SecretsFile(), false));
  {
    Stmt t(*secrets,
           "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'domain_passwords'");
    ASSIGN_OR_RETURN(bool exists, t.Step());
    if (!exists) return false;
  }
  Stmt s(*secrets, "SELECT hash FROM domain_passwords WHERE rid = ?");
  s.Bind(rid);
  ASSIGN_OR_RETURN(bool row, s.Step());
  if (!row) return false;
  return MatchesHash(s.Text(0), password);
}

core::Result<Group> CreateGroup(std::string_view name, std::string_view comment) {
  RETURN_IF_ERROR(CheckName(name, 256, ERROR_INVALID_ACCOUNT_NAME));
  ASSIGN_OR_RETURN(auto db, OpenAccounts(true));
  Transaction tx(*db);
  RETURN_IF_ERROR(tx.Begin());
  ASSIGN_OR_RETURN(int taken, NameTaken(*db, NameKey(name)));
  if (taken == 1) return WinError(NERR_UserExists, "The account already exists.");
  if (taken == 2) return WinError(ERROR_ALIAS_EXISTS, "The specified local group already exists.");
  ASSIGN_OR_RETURN(uint32_t rid, NextRid(*db));
  std::string sid = MachineSidOf(*db) + "-" + std::to_string(rid);
  RETURN_IF_ERROR(InsertGroup(*db, sid, name, comment));
  RETURN_IF_ERROR(tx.Commit());
  return Group{std::string(name), sid, std::string(comment)};
}

core::Status DeleteGroup(std::string_view name) {
  ASSIGN_OR_RETURN(auto db, OpenAccounts(true));
  Transaction tx(*db);
  RETURN_IF_ERROR(tx.Begin());
  ASSIGN_OR_RETURN(Group g, FindGroupIn(*db, name));
  for (const char* sql :
       {"DELETE FROM groups WHERE sid = ?", "DELETE FROM members WHERE group_sid = ?",
        "DELETE FROM members WHERE member_sid = ?"}) {
    Stmt s(*db, sql);
    s.Bind(g.sid);
    RETURN_IF_ERROR(s.Run());
  }
  return tx.Commit();
}

core::Result<Group> FindGroup(std::string_view name) {
  ASSIGN_OR_RETURN(auto db, OpenAccounts(false));
  return FindGroupIn(*db, name);
}

core::Result<Group> FindGroupBySid(std::string_view sid) {
  ASSIGN_OR_RETURN(auto db, OpenAccounts(false));
  return GroupWhere(*db, "WHERE sid = ?", [&](Stmt& s) { s.Bind(sid); });
}

core::Result<std::vector<Group>> ListGroups() {
  ASSIGN_OR_RETURN(auto db, OpenAccounts(false));
  Stmt s(*db, "SELECT sid, name, comment FROM groups ORDER BY name_key");
  std::vector<Group> out;
  while (true) {
    ASSIGN_OR_RETURN(bool row, s.Step());
    if (!row) break;
    out.push_back(Group{s.Text(1), s.Text(0), s.Text(2)});
  }
  return out;
}

core::Status SetGroupComment(std::string_view name, std::string_view comment) {
  ASSIGN_OR_RETURN(auto db, OpenAccounts(true));
  Transaction tx(*db);
  RETURN_IF_ERROR(tx.Begin());
  ASSIGN_OR_RETURN(Group g, FindGroupIn(*db, name));
  Stmt s(*db, "UPDATE groups SET comment = ? WHERE sid = ?");
  s.Bind(comment).Bind(g.sid);
  RETURN_IF_ERROR(s.Run());
  return tx.Commit();
}

core::Status AddMember(std::string_view group_name, std::string_view member_sid) {
  if (!LooksLikeSid(member_sid)) {
    return WinError(ERROR_INVALID_MEMBER,
                    "A new member could not be added to a local group "
                    "because the member has the wrong account type.");
  }
  ASSIGN_OR_RETURN(auto db, OpenAccounts(true));
  Transaction tx(*db);
  RETURN_IF_ERROR(tx.Begin());
  ASSIGN_OR_RETURN(Group g, FindGroupIn(*db, group_name));
  if (g.sid == member_sid) {
    return WinError(ERROR_INVALID_MEMBER, "A group cannot be a member of itself.");
  }
  {
    Stmt s(*db, "SELECT 1 FROM members WHERE group_sid = ? AND member_sid = ?");
    s.Bind(g.sid).Bind(member_sid);
    ASSIGN_OR_RETURN(bool row, s.Step());
    if (row) {
      return WinError(ERROR_MEMBER_IN_ALIAS,
                      "The specified account name is already a member of the group.");
    }
  }
  RETURN_IF_ERROR(InsertMember(*db, g.sid, member_sid));
  return tx.Commit();
}

core::Status RemoveMember(std::string_view group_name, std::string_view member_sid) {
  ASSIGN_OR_RETURN(auto db, OpenAccounts(true));
  Transaction tx(*db);
  RETURN_IF_ERROR(tx.Begin());
  ASSIGN_OR_RETURN(Group g, FindGroupIn(*db, group_name));
  Stmt s(*db, "DELETE FROM members WHERE group_sid = ? AND member_sid = ?");
  s.Bind(g.sid).Bind(member_sid);
  RETURN_IF_ERROR(s.Run());
  if (sqlite3_changes(db->get()) == 0) {
    return WinError(ERROR_MEMBER_NOT_IN_ALIAS,
                    "The specified account name is not a member of the group.");
  }
  return tx.Commit();
}

core::Result<std::vector<std::string>> GroupMembers(std::string_view group_name) {
  ASSIGN_OR_RETURN(auto db, OpenAccounts(false));
  ASSIGN_OR_RETURN(Group g, FindGroupIn(*db, group_name));
  Stmt s(*db, "SELECT member_sid FROM members WHERE group_sid = ? ORDER BY seq");
  s.Bind(g.sid);
  std::vector<std::string> out;
  while (true) {
    ASSIGN_OR_RETURN(bool row, s.Step());
    if (!row) break;
    out.push_back(s.Text(0));
  }
  return out;
}

core::Result<std::vector<Group>> GroupsOfMember(std::string_view member_sid) {
  ASSIGN_OR_RETURN(auto db, OpenAccounts(false));
  Stmt s(*db,
         "SELECT g.sid, g.name, g.comment FROM members m JOIN groups g ON g.sid = m.group_sid "
         "WHERE m.member_sid = ? ORDER BY m.seq");
  s.Bind(member_sid);
  std::vector<Group> out;
  while (true) {
    ASSIGN_OR_RETURN(bool row, s.Step());
    if (!row) break;
    out.push_back(Group{s.Text(1), s.Text(0), s.Text(2)});
  }
  return out;
}

core::Result<Account> LookupName(std::string_view name) {
  ASSIGN_OR_RETURN(auto db, OpenAccounts(false));
  auto user = FindUserIn(*db, name);
  if (user.ok()) return Account{AccountKind::kUser, user->name, user->sid};
  auto group = FindGroupIn(*db, name);
  if (group.ok()) return Account{AccountKind::kGroup, group->name, group->sid};
  return WinError(ERROR_NONE_MAPPED, "No mapping between account names and security IDs was done.");
}

core::Result<Account> LookupSid(std::string_view sid) {
  auto user = FindUserBySid(sid);
  if (user.ok()) return Account{AccountKind::kUser, user->name, user->sid};
  auto group = FindGroupBySid(sid);
  if (group.ok()) return Account{AccountKind::kGroup, group->name, group->sid};
  return WinError(ERROR_NONE_MAPPED, "No mapping between account names and security IDs was done.");
}

}  // namespace winsim::accounts

namespace winsim::accounts {
namespace {

core::Error NotInDomain() {
  return WinError(ERROR_NONE_MAPPED, "No mapping between account names and security IDs was done.");
}

core::Result<DomainFacts> DomainOf(Db& db) {
  ASSIGN_OR_RETURN(std::string netbios, MachineValue(db, "domain"));
  ASSIGN_OR_RETURN(std::string sid, MachineValue(db, "domain_sid"));
  if (netbios.empty() || sid.empty()) {
    return WinError(ERROR_NO_SUCH_DOMAIN, "The machine is not a member of a domain.");
  }
  ASSIGN_OR_RETURN(std::string fqdn, MachineValue(db, "domain_fqdn"));
  return DomainFacts{netbios, fqdn, sid};
}

Account ReadDomainAccount(Stmt& s, const DomainFacts& d) {
  return Account{s.Int(2) == kDomainGroup ? AccountKind::kGroup : AccountKind::kUser, s.Text(1),
                 d.sid + "-" + std::to_string(s.Int(0))};
}

core::Result<Account> DomainAccountWhere(Db& db, const DomainFacts& d, const char* where,
                                         const std::function<void(Stmt&)>& bind) {
  std::string sql = std::string("SELECT rid, name, kind FROM domain_accounts ") + where;
  Stmt s(db, sql.c_str());
  bind(s);
  ASSIGN_OR_RETURN(bool row, s.Step());
  if (!row) return NotInDomain();
  return ReadDomainAccount(s, d);
}

core::Result<Account> CreateDomainAccount(std::string_view name, int kind,
                                          std::optional<uint32_t> rid) {
  RETURN_IF_ERROR(CheckName(name, kind == kDomainUser ? 20 : 256,
                            kind == kDomainUser ? NERR_BadUsername : ERROR_INVALID_ACCOUNT_NAME));
  ASSIGN_OR_RETURN(auto db, OpenAccounts(true));
  Transaction tx(*db);
  RETURN_IF_ERROR(tx.Begin());
  ASSIGN_OR_RETURN(DomainFacts d, DomainOf(*db));
  {
    Stmt s(*db, "SELECT 1 FROM domain_accounts WHERE name_key = ?");
    s.Bind(NameKey(name));
    ASSIGN_OR_RETURN(bool row, s.Step());
    if (row) return WinError(NERR_UserExists, "The account already exists.");
  }
  uint32_t chosen = 0;
  if (rid) {
    chosen = *rid;
  } else {
    ASSIGN_OR_RETURN(std::string text, MachineValue(*db, "next_domain_rid"));
    chosen = static_cast<uint32_t>(std::stoul(text));
    Stmt s(*db, "UPDATE machine SET value = ? WHERE key = 'next_domain_rid'");
    s.Bind(std::to_string(chosen + 1));
    RETURN_IF_ERROR(s.Run());
  }
  {
    Stmt s(*db, "SELECT 1 FROM domain_accounts WHERE rid = ?");
    s.Bind(static_cast<int64_t>(chosen));
    ASSIGN_OR_RETURN(bool row, s.Step());
    if (row) return WinError(ERROR_ALREADY_EXISTS, core::Format("RID %d is taken", chosen));
  }
  RETURN_IF_ERROR(InsertDomainAccount(*db, chosen, name, kind));
  std::string sid = d.sid + "-" + std::to_string(chosen);
  if (kind == kDomainUser) RETURN_IF_ERROR(InsertDomainMember(*db, kRidDomainUsers, sid));
  RETURN_IF_ERROR(tx.Commit());
  return Account{kind == kDomainUser ? AccountKind::kUser : AccountKind::kGroup, std::string(name),
                 sid};
}

}  // namespace

core::Result<std::optional<DomainFacts>> Domain() {
  ASSIGN_OR_RETURN(auto db, OpenAccounts(false));
  auto d = DomainOf(*db);
  if (!d.ok()) return std::optional<DomainFacts>();
  return std::optional<DomainFacts>(*d);
}

core::Result<Account> CreateDomainUser(std::string_view name, std::optional<uint32_t> rid) {
  return CreateDomainAccount(name, kDomainUser, rid);
}

core::Result<Account> CreateDomainGroup(std::string_view name) {
  return CreateDomainAccount(name, kDomainGroup, std::nullopt);
}

core::Result<Account> FindDomainAccount(std::string_view name) {
  ASSIGN_OR_RETURN(auto db, OpenAccounts(false));
  auto d = DomainOf(*db);
  if (!d.ok()) return NotInDomain();
  std::string_view bare = name;
  if (size_t slash = name.find('\\'); slash != std::string_view::npos) {
    if (NameKey(name.substr(0, slash)) != NameKey(d->netbios)) return NotInDomain();
    bare = name.substr(slash + 1);
  } else if (size_t at = name.rfind('@'); at != std::string_view::npos) {
    if (d->fqdn.empty() || NameKey(name.substr(at + 1)) != NameKey(d->fqdn)) return NotInDomain();
    bare = name.substr(0, at);
  }
  std::string key = NameKey(bare);
  return DomainAccountWhere(*db, *d, "WHERE name_key = ?", [&](Stmt& s) { s.Bind(key); });
}

core::Result<Account> FindDomainAccountBySid(std::string_view sid) {
  ASSIGN_OR_RETURN(auto db, OpenAccounts(false));
  auto d = DomainOf(*db);
  if (!d.ok()) return NotInDomain();
  std::string prefix = d->sid + "-";
  if (sid.size() <= prefix.size() || sid.substr(0, prefix.size()) != prefix) return NotInDomain();
  std::string rid_text(sid.substr(prefix.size()));
  if (rid_text.find_first_not_of("0123456789") != std::string::npos || rid_text.size() > 10) {
    return NotInDomain();
  }
  int64_t rid = std::stoll(rid_text);
  return DomainAccountWhere(*db, *d, "WHERE rid = ?", [&](Stmt& s) { s.Bind(rid); });
}

core::Status AddDomainMember(std::string_view group_name, std::string_view member_sid) {
  if (!LooksLikeSid(member_sid)) {
    return WinError(ERROR_INVALID_MEMBER, "The member is not a security identifier.");
  }
  ASSIGN_OR_RETURN(Account group, FindDomainAccount(group_name));
  if (group.kind != AccountKind::kGroup) {
    return WinError(NERR_GroupNotFound, "The group name could not be found.");
  }
  uint32_t rid = static_cast<uint32_t>(std::stoul(group.sid.substr(group.sid.rfind('-') + 1)));
  ASSIGN_OR_RETURN(auto db, OpenAccounts(true));
  Stmt s(*db, "INSERT OR IGNORE INTO domain_members(group_rid, member_sid) VALUES(?, ?)");
  s.Bind(static_cast<int64_t>(rid)).Bind(member_sid);
  return s.Run();
}

core::Result<std::vector<Account>> DomainGroupsOfMember(std::string_view member_sid) {
  ASSIGN_OR_RETURN(auto db, OpenAccounts(false));
  auto d = DomainOf(*db);
  if (!d.ok()) return std::vector<Account>{};
  Stmt s(*db,
         "SELECT a.rid, a.name, a.kind FROM domain_members m JOIN domain_accounts a "
         "ON a.rid = m.group_rid WHERE m.member_sid = ? ORDER BY m.seq");
  s.Bind(member_sid);
  std::vector<Account> out;
  while (true) {
    ASSIGN_OR_RETURN(bool row, s.Step());
    if (!row) break;
    out.push_back(ReadDomainAccount(s, *d));
  }
  return out;
}

}  // namespace winsim::accounts
