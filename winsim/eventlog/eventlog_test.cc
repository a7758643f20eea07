#include "winsim/eventlog/eventlog.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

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

}  // namespace
}  // namespace winsim
