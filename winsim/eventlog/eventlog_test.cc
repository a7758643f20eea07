#include "winsim/eventlog/eventlog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "winsim/core/kernel.h"
#include "winsim/eventlog/api.h"
#include "winsim/testing/temp_machine.h"

namespace winsim {
namespace {

struct SourceHandle {
  explicit SourceHandle(const char16_t* name) : h(RegisterEventSourceW(nullptr, name)) {}
  ~SourceHandle() {
    if (h != nullptr) DeregisterEventSource(h);
  }
  HANDLE h;
};

BOOL Report(HANDLE h, WORD type, DWORD id, std::vector<LPCWSTR> strings) {
  return ReportEventW(h, type, 0, id, nullptr, static_cast<WORD>(strings.size()), 0,
                      strings.empty() ? nullptr : strings.data(), nullptr);
}

TEST(EventLogTest, ReportedEventsAreReadBackInOrder) {
  testing::TempMachine machine;
  SourceHandle source(u"Never Registered Source");
  ASSERT_NE(source.h, nullptr) << GetLastError();
  ASSERT_TRUE(
      Report(source.h, EVENTLOG_INFORMATION_TYPE, 3, {u"User alice successfully logged on."}));
  ASSERT_TRUE(Report(source.h, EVENTLOG_WARNING_TYPE, 4, {u"first", u"", u"thïrd"}));
  ASSERT_TRUE(Report(source.h, EVENTLOG_ERROR_TYPE, 0x40000007, {}));

  auto events = ReadEventLog("application");
  ASSERT_TRUE(events.ok()) << events.error().text();
  ASSERT_EQ(events->size(), 3u);
  const auto& e = *events;
  EXPECT_EQ(e[0].log, "Application");
  EXPECT_EQ(e[0].source, "Never Registered Source");
  EXPECT_EQ(e[0].event_id, 3u);
  EXPECT_EQ(e[0].type, EVENTLOG_INFORMATION_TYPE);
  EXPECT_EQ(e[0].strings, std::vector<std::string>{"User alice successfully logged on."});
  EXPECT_EQ(e[0].pid, GetCurrentProcessId());
  EXPECT_EQ(e[1].strings, (std::vector<std::string>{"first", "", "thïrd"}));
  EXPECT_EQ(e[1].type, EVENTLOG_WARNING_TYPE);
  EXPECT_TRUE(e[2].strings.empty());
  EXPECT_EQ(e[2].event_id, 0x40000007u);
  EXPECT_LT(e[0].record, e[1].record);
  EXPECT_LT(e[1].record, e[2].record);
  EXPECT_GT(e[0].time_generated, 1600000000);

  auto other = ReadEventLog("System");
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(other->empty());
}

TEST(EventLogTest, UnwrittenLogIsEmpty) {
  testing::TempMachine machine;
  auto events = ReadEventLog();
  ASSERT_TRUE(events.ok()) << events.error().text();
  EXPECT_TRUE(events->empty());
}

TEST(EventLogTest, RegisterRefusesBadArguments) {
  testing::TempMachine machine;
  struct Case {
    const char16_t* server;
    const char16_t* source;
    DWORD error;
  } cases[] = {
      {nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {nullptr, u"", ERROR_INVALID_PARAMETER},
      {u"\\\\otherhost", u"Source", ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(RegisterEventSourceW(c.server, c.source), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  HANDLE local = RegisterEventSourceW(u"", u"Source");
  EXPECT_NE(local, nullptr);
  EXPECT_TRUE(DeregisterEventSource(local));
}

TEST(EventLogTest, ReportRefusesBadArgumentsAndWritesNothing) {
  testing::TempMachine machine;
  SourceHandle source(u"Source");
  ASSERT_NE(source.h, nullptr);
  LPCWSTR one[] = {u"text"};
  LPCWSTR with_null[] = {u"text", nullptr};
  std::u16string too_long(31840, u'x');
  LPCWSTR long_one[] = {too_long.c_str()};
  BYTE sid[12] = {1};
  struct Case {
    const char* name;
    HANDLE h;
    WORD type;
    WORD num;
    LPCWSTR* strings;
    DWORD data_size;
    PSID user;
    DWORD error;
  } cases[] = {
      {"forged handle", reinterpret_cast<HANDLE>(0x7777), EVENTLOG_INFORMATION_TYPE, 1, one, 0,
       nullptr, ERROR_INVALID_HANDLE},
      {"type 3", source.h, 3, 1, one, 0, nullptr, ERROR_INVALID_PARAMETER},
      {"type 0x20", source.h, 0x20, 1, one, 0, nullptr, ERROR_INVALID_PARAMETER},
      {"strings missing", source.h, EVENTLOG_INFORMATION_TYPE, 1, nullptr, 0, nullptr,
       ERROR_INVALID_PARAMETER},
      {"null string", source.h, EVENTLOG_INFORMATION_TYPE, 2, with_null, 0, nullptr,
       ERROR_INVALID_PARAMETER},
      {"string too long", source.h, EVENTLOG_INFORMATION_TYPE, 1, long_one, 0, nullptr,
       ERROR_INVALID_PARAMETER},
      {"data missing", source.h, EVENTLOG_INFORMATION_TYPE, 1, one, 4, nullptr,
       ERROR_INVALID_PARAMETER},
      {"user sid", source.h, EVENTLOG_INFORMATION_TYPE, 1, one, 0, sid, ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(ReportEventW(c.h, c.type, 0, 1, c.user, c.num, c.data_size, c.strings, nullptr))
        << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  auto events = ReadEventLog();
  ASSERT_TRUE(events.ok());
  EXPECT_TRUE(events->empty());
}

TEST(EventLogTest, DeregisteredSourceIsInvalid) {
  testing::TempMachine machine;
  HANDLE h = RegisterEventSourceW(nullptr, u"Source");
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(DeregisterEventSource(h));
  EXPECT_FALSE(Report(h, EVENTLOG_INFORMATION_TYPE, 1, {u"late"}));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(DeregisterEventSource(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(EventLogTest, TableIsAppendOnly) {
  testing::TempMachine machine;
  SourceHandle source(u"Source");
  ASSERT_TRUE(Report(source.h, EVENTLOG_INFORMATION_TYPE, 1, {u"kept"}));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(EventLogDatabasePath().c_str(), &db), SQLITE_OK);
  EXPECT_NE(sqlite3_exec(db, "UPDATE events SET source = 'x'", nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_NE(sqlite3_exec(db, "DELETE FROM events", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  auto events = ReadEventLog();
  ASSERT_TRUE(events.ok());
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].source, "Source");
}

// Any account may write to the Application log once the machine has it.
TEST(EventLogTest, EveryAccountWritesTheApplicationLog) {
  testing::TempMachine machine;
  for (int round = 0; round < 2; ++round) {
    SourceHandle root_source(u"Root");
    ASSERT_TRUE(Report(root_source.h, EVENTLOG_INFORMATION_TYPE, 10, {u"from root"}));
    int rc = testing::RunAsUid(testing::kNobodyUid, [] {
      HANDLE h = RegisterEventSourceW(nullptr, u"Unprivileged");
      if (h == nullptr) return 1;
      LPCWSTR s[] = {u"from nobody"};
      if (!ReportEventW(h, EVENTLOG_INFORMATION_TYPE, 0, 9, nullptr, 1, 0, s, nullptr)) return 2;
      DeregisterEventSource(h);
      return 0;
    });
    ASSERT_EQ(rc, 0) << "round " << round;
  }
  auto events = ReadEventLog();
  ASSERT_TRUE(events.ok());
  ASSERT_EQ(events->size(), 4u);
  EXPECT_EQ((*events)[0].source, "Root");
  EXPECT_EQ((*events)[1].source, "Unprivileged");
  EXPECT_EQ((*events)[3].strings, std::vector<std::string>{"from nobody"});
}

std::filesystem::path EventLogDir() { return EventLogDatabasePath().parent_path(); }

// The system's log exists from init, root's alone, in a folder nobody else writes: another
// account can neither plant a link or a database of its own where root's events go (root once
// followed such a link, creating its target world-writable), nor change root's events.
TEST(EventLogTest, TheSystemLogIsRootsAloneFromInit) {
  testing::TempMachine machine;
  struct stat st {};
  ASSERT_EQ(lstat(EventLogDatabasePath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(lstat(EventLogDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  SourceHandle source(u"Root");
  ASSERT_TRUE(Report(source.h, EVENTLOG_INFORMATION_TYPE, 3, {u"root's own"}));

  const std::string dir = EventLogDir().string();
  const std::string db = EventLogDatabasePath().string();
  const std::string target = (machine.root() / "made-by-root").string();
  int attacker = testing::RunAsUid(testing::kNobodyUid, [&] {
    int failed = 0;
    if (symlink(target.c_str(), (dir + "/events.db-journal").c_str()) == 0) failed |= 1;
    if (open((dir + "/planted.db").c_str(), O_CREAT | O_WRONLY, 0666) >= 0) failed |= 2;
    if (open(db.c_str(), O_WRONLY) >= 0) failed |= 4;
    sqlite3* h = nullptr;
    if (sqlite3_open(db.c_str(), &h) == SQLITE_OK &&
        (sqlite3_exec(h, "DROP TRIGGER events_no_delete", nullptr, nullptr, nullptr) == SQLITE_OK ||
         sqlite3_exec(h, "INSERT INTO events(time_generated, log, source, event_id, type,"
                         " category, num_strings, strings, data, pid) VALUES(0, 'Application',"
                         " 'Forged', 1, 4, 0, 0, x'', x'', 1)",
                      nullptr, nullptr, nullptr) == SQLITE_OK)) {
      failed |= 8;
    }
    sqlite3_close(h);
    return failed;
  });
  EXPECT_EQ(attacker, 0) << "1 link, 2 file in the folder, 4 log opened for writing, 8 changed";
  ASSERT_TRUE(Report(source.h, EVENTLOG_INFORMATION_TYPE, 4, {u"root's again"}));
  EXPECT_FALSE(std::filesystem::exists(target));
  auto events = ReadEventLog();
  ASSERT_TRUE(events.ok()) << events.error().text();
  ASSERT_EQ(events->size(), 2u);
  for (const auto& e : *events) {
    EXPECT_EQ(e.source, "Root");
    EXPECT_EQ(e.uid, 0u);
  }
}

// Root never writes its events through a link or into a folder others may write, even on a
// machine where one got there (made by an older stand-in): the write fails instead.
TEST(EventLogTest, RootRefusesALinkedOrOpenLog) {
  testing::TempMachine machine;
  const std::filesystem::path target = machine.root() / "elsewhere.db";
  SourceHandle source(u"Root");
  std::filesystem::remove(EventLogDatabasePath());
  std::filesystem::create_symlink(target, EventLogDatabasePath());
  EXPECT_FALSE(Report(source.h, EVENTLOG_INFORMATION_TYPE, 1, {u"through a link"}));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANTWRITE));
  EXPECT_FALSE(std::filesystem::exists(target));
  std::filesystem::remove(EventLogDatabasePath());
  ASSERT_EQ(chmod(EventLogDir().c_str(), 01777), 0);
  EXPECT_FALSE(Report(source.h, EVENTLOG_INFORMATION_TYPE, 1, {u"into an open folder"}));
  EXPECT_FALSE(std::filesystem::exists(EventLogDatabasePath()));
}

// Every other account writes a log of its own that no other account can change, and readers
// see each event as the account that wrote it. A folder planted under another account's name
// (with forged events in it) is nobody's log: that account passes over it, readers skip it.
TEST(EventLogTest, EachAccountWritesItsOwnLogThatNoOtherCanChange) {
  testing::TempMachine machine;
  const uid_t alice = 20001;
  const std::filesystem::path accounts = EventLogDir() / "accounts";
  const std::string planted = (accounts / std::to_string(alice)).string();
  auto report = [](const char16_t* source, const char16_t* text) {
    HANDLE h = RegisterEventSourceW(nullptr, source);
    if (h == nullptr) return 1;
    LPCWSTR s[] = {text};
    BOOL ok = ReportEventW(h, EVENTLOG_INFORMATION_TYPE, 0, 9, nullptr, 1, 0, s, nullptr);
    DeregisterEventSource(h);
    return ok ? 0 : 2;
  };
  int attacker = testing::RunAsUid(testing::kNobodyUid, [&] {
    // The attacker's own event, then a folder in alice's name holding a forged event of hers.
    if (report(u"Nobody", u"from nobody") != 0) return 1;
    if (mkdir(planted.c_str(), 0777) != 0) return 2;
    sqlite3* h = nullptr;
    if (sqlite3_open((planted + "/events.db").c_str(), &h) != SQLITE_OK) return 3;
    int rc = sqlite3_exec(h,
                          "CREATE TABLE events(record INTEGER PRIMARY KEY, time_generated INTEGER,"
                          " log TEXT, source TEXT, event_id INTEGER, type INTEGER, category"
                          " INTEGER, num_strings INTEGER, strings BLOB, data BLOB, pid INTEGER,"
                          " time_ns INTEGER); INSERT INTO events VALUES(1, 0, 'Application',"
                          " 'Forged', 1, 4, 0, 1, 'alice did it', x'', 1, 0)",
                          nullptr, nullptr, nullptr);
    sqlite3_close(h);
    return rc == SQLITE_OK ? 0 : 4;
  });
  ASSERT_EQ(attacker, 0);
  EXPECT_EQ(testing::RunAsUid(alice, [&] { return report(u"Alice", u"from alice"); }), 0);
  SourceHandle root(u"Root");
  ASSERT_TRUE(Report(root.h, EVENTLOG_INFORMATION_TYPE, 3, {u"from root"}));
  // Nobody else may write into alice's log.
  const std::string alices = (accounts / (std::to_string(alice) + ".1") / "events.db").string();
  int meddler = testing::RunAsUid(testing::kNobodyUid, [&] {
    return open(alices.c_str(), O_WRONLY) < 0 && errno == EACCES ? 0 : 1;
  });
  EXPECT_EQ(meddler, 0);

  auto events = ReadEventLog();
  ASSERT_TRUE(events.ok()) << events.error().text();
  ASSERT_EQ(events->size(), 3u);
  EXPECT_EQ((*events)[0].source, "Nobody");
  EXPECT_EQ((*events)[0].uid, testing::kNobodyUid);
  EXPECT_EQ((*events)[1].source, "Alice");
  EXPECT_EQ((*events)[1].uid, alice);
  EXPECT_EQ((*events)[1].strings, std::vector<std::string>{"from alice"});
  EXPECT_EQ((*events)[2].source, "Root");
  EXPECT_EQ((*events)[2].uid, 0u);
  for (size_t i = 0; i < events->size(); ++i) EXPECT_EQ((*events)[i].record, int64_t(i + 1));
}

}  // namespace
}  // namespace winsim
