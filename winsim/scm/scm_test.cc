#include "winsim/scm/scm.h"

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/utf.h"
#include "gtest/gtest.h"
#include "winsim/core/kernel.h"
#include "winsim/registry/api.h"
#include "winsim/scm/api.h"
#include "winsim/testing/temp_machine.h"
#include "winsim/tool/commands.h"

namespace winsim::scm {
namespace {

using winsim::testing::RunAsUid;
using winsim::testing::TempMachine;

// A pid that no process has any more.
DWORD DeadPid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return static_cast<DWORD>(pid);
}

void Install(const std::string& name) {
  ServiceEntry entry;
  entry.name = name;
  entry.display_name = name + " Client";
  entry.image_path = "C:\\Program Files\\" + name + "\\" + name + ".exe";
  ASSERT_TRUE(AddServiceEntry(entry).ok());
}

struct Queried {
  DWORD open_error = 0;  // 0 when OpenServiceW succeeded
  SERVICE_STATUS_PROCESS status{};
};

Queried Query(const std::u16string& name) {
  Queried q;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  EXPECT_NE(manager, nullptr);
  SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS);
  if (service == nullptr) {
    q.open_error = GetLastError();
  } else {
    DWORD needed = 0;
    EXPECT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                     reinterpret_cast<LPBYTE>(&q.status), sizeof(q.status),
                                     &needed));
    EXPECT_EQ(needed, sizeof(SERVICE_STATUS_PROCESS));
    EXPECT_TRUE(CloseServiceHandle(service));
  }
  EXPECT_TRUE(CloseServiceHandle(manager));
  return q;
}

TEST(ScmTest, StatusFollowsTheTableAndTheRecordedState) {
  TempMachine machine;
  Install("ostrel");
  // A key under Services without a "Type" is a driver's parameters, not a service.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\NoType", 0,
                            nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);

  const DWORD live = static_cast<DWORD>(getpid());
  const DWORD dead = DeadPid();
  struct Case {
    const char* label;
    std::optional<RunState> record;
    std::u16string name;
    DWORD open_error, state, exit_code, pid, controls;
  };
  const Case cases[] = {
      {"not installed", std::nullopt, u"absent", ERROR_SERVICE_DOES_NOT_EXIST, 0, 0, 0, 0},
      {"key without a type", std::nullopt, u"NoType", ERROR_SERVICE_DOES_NOT_EXIST, 0, 0, 0, 0},
      {"name with a backslash", std::nullopt, u"ostrel\\x", ERROR_INVALID_NAME, 0, 0, 0, 0},
      {"empty name", std::nullopt, u"", ERROR_INVALID_NAME, 0, 0, 0, 0},
      {"never started", std::nullopt, u"ostrel", 0, SERVICE_STOPPED, ERROR_SERVICE_NEVER_STARTED, 0,
       0},
      {"running, name in other case",
       RunState{SERVICE_RUNNING, live, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN}, u"OSTREL", 0,
       SERVICE_RUNNING, 0, live, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN},
      {"start pending", RunState{SERVICE_START_PENDING, live, 0}, u"ostrel", 0,
       SERVICE_START_PENDING, 0, live, 0},
      {"running but its process is gone", RunState{SERVICE_RUNNING, dead, SERVICE_ACCEPT_STOP},
       u"ostrel", 0, SERVICE_STOPPED, ERROR_PROCESS_ABORTED, 0, 0},
      {"stopped after running", RunState{SERVICE_STOPPED, live, SERVICE_ACCEPT_STOP}, u"ostrel", 0,
       SERVICE_STOPPED, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.record) {
      ASSERT_TRUE(RecordRunState("ostrel", *c.record).ok());
    }
    Queried q = Query(c.name);
    EXPECT_EQ(q.open_error, c.open_error);
    if (c.open_error != 0) continue;
    EXPECT_EQ(q.status.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(q.status.dwCurrentState, c.state);
    EXPECT_EQ(q.status.dwWin32ExitCode, c.exit_code);
    EXPECT_EQ(q.status.dwProcessId, c.pid);
    EXPECT_EQ(q.status.dwControlsAccepted, c.controls);
  }
}

TEST(ScmTest, EntryIsWrittenAsWindowsKeepsIt) {
  TempMachine machine;
  Install("ostrel");
  auto dword = [](const char16_t* value) {
    DWORD data = 0, bytes = sizeof(data);
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\ostrel",
                           value, RRF_RT_REG_DWORD, nullptr, &data, &bytes),
              ERROR_SUCCESS);
    return data;
  };
  EXPECT_EQ(dword(u"Type"), static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(dword(u"Start"), static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(dword(u"ErrorControl"), static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  DWORD type = 0, bytes = 0;
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\ostrel",
                         u"ImagePath", RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
}

TEST(ScmTest, CallErrorsAsWindowsGivesThem) {
  TempMachine machine;
  Install("ostrel");
  EXPECT_EQ(OpenSCManagerW(u"OTHERPC", nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_EQ(OpenSCManagerW(nullptr, u"ServicesFailed", SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DATABASE_DOES_NOT_EXIST));

  SC_HANDLE manager = OpenSCManagerW(u"", SERVICES_ACTIVE_DATABASEW, SC_MANAGER_CONNECT);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(OpenServiceW(nullptr, u"ostrel", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(OpenServiceW(manager, nullptr, SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));

  SC_HANDLE service = OpenServiceW(manager, u"ostrel", SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr);
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  auto* buffer = reinterpret_cast<LPBYTE>(&status);
  struct Case {
    const char* label;
    SC_HANDLE handle;
    int level;
    DWORD size;
    DWORD error;
  };
  const Case cases[] = {
      {"manager handle", manager, SC_STATUS_PROCESS_INFO, sizeof(status), ERROR_INVALID_HANDLE},
      {"unknown level", service, 7, sizeof(status), ERROR_INVALID_LEVEL},
      {"short buffer", service, SC_STATUS_PROCESS_INFO, sizeof(status) - 1,
       ERROR_INSUFFICIENT_BUFFER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    needed = 0;
    EXPECT_FALSE(QueryServiceStatusEx(c.handle, static_cast<SC_STATUS_TYPE>(c.level), buffer,
                                      c.size, &needed));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(needed, sizeof(SERVICE_STATUS_PROCESS));  // the short buffer is told the size

  // A handle opened without the query right cannot query.
  SC_HANDLE config_only = OpenServiceW(manager, u"ostrel", SERVICE_QUERY_CONFIG);
  ASSERT_NE(config_only, nullptr);
  EXPECT_FALSE(
      QueryServiceStatusEx(config_only, SC_STATUS_PROCESS_INFO, buffer, sizeof(status), &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  EXPECT_TRUE(CloseServiceHandle(config_only));
  EXPECT_TRUE(CloseServiceHandle(service));
  EXPECT_FALSE(CloseServiceHandle(service));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(CloseServiceHandle(manager));
}

TEST(ScmTest, AnyAccountQueriesButOnlyAdministratorsControl) {
  TempMachine machine;
  Install("ostrel");
  ASSERT_TRUE(RecordRunState("ostrel", {SERVICE_RUNNING, static_cast<DWORD>(getpid()), 1}).ok());
  int rc = RunAsUid(winsim::testing::kNobodyUid, [] {
    // Each check gives its own status, so a failure tells which.
    if (OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE) != nullptr) return 10;
    if (GetLastError() != ERROR_ACCESS_DENIED) return 11;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return 12;
    for (DWORD right : {static_cast<DWORD>(SERVICE_START), static_cast<DWORD>(SERVICE_STOP),
                        static_cast<DWORD>(SERVICE_ALL_ACCESS)}) {
      if (OpenServiceW(manager, u"ostrel", right) != nullptr) return 13;
      if (GetLastError() != ERROR_ACCESS_DENIED) return 14;
    }
    SC_HANDLE service = OpenServiceW(manager, u"ostrel", SERVICE_QUERY_STATUS);
    if (service == nullptr) return 15;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                              sizeof(status), &needed)) {
      return 16;
    }
    if (status.dwCurrentState != SERVICE_RUNNING) return 17;
    if (RecordRunState("ostrel", {SERVICE_STOPPED, 0, 0}).ok()) return 18;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  // The refused record changed nothing.
  EXPECT_EQ(Query(u"ostrel").status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));

  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service = OpenServiceW(manager, u"ostrel", SERVICE_ALL_ACCESS);
  EXPECT_NE(service, nullptr);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

TEST(ScmTest, ScQueryExitsWithTheWindowsError) {
  TempMachine machine;
  Install("ostrel");
  EXPECT_EQ(tool::ScCommand({"query", "ostrel"}), 0);
  EXPECT_EQ(tool::ScCommand({"query", "absent"}), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(tool::ScCommand({"query"}), 2);
}

}  // namespace
}  // namespace winsim::scm
