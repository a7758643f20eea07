#include "platform/auditing/auditing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/logging/logging.h"
#include "winsim/eventlog/eventlog.h"
#include "winsim/testing/temp_machine.h"

namespace auditing {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs `body` with standard output going to a file, and returns what it printed.
std::string CaptureStdout(const fs::path& file, const std::function<void()>& body) {
  std::fflush(stdout);
  int saved = dup(1);
  int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  dup2(fd, 1);
  close(fd);
  body();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return ReadFile(file);
}

class AuditingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::SetAdminCheck([] { return core::Result<bool>(true); });
    logging::Initialize("wirrend.log");
  }
  void TearDown() override {
    Shutdown();
    logging::Shutdown();
    logging::SetAdminCheck(nullptr);
  }
  std::string LogFile() {
    return ReadFile(machine_.root() / "C/ProgramData/Marvalen/Logs/wirrend.log");
  }
  std::vector<winsim::EventRecord> Events() {
    auto events = winsim::ReadEventLog("Application");
    EXPECT_TRUE(events.ok());
    return events.ok() ? *events : std::vector<winsim::EventRecord>{};
  }

  winsim::testing::TempMachine machine_;
};

TEST_F(AuditingTest, EventsReachTheApplicationLog) {
  Initialize();
  AddEnrollSuccessEvent("client-id-42");
  AddLogonSuccessEvent("bob");
  AddLogonFailureEvent("alice", "You do not have permission to sign into this system (AgentAuth)");
  auto events = Events();
  ASSERT_EQ(events.size(), 3u);
  const struct {
    uint32_t id;
    uint16_t type;
    std::string text;
  } want[] = {
      {1, EVENTLOG_INFORMATION_TYPE, "System client-id-42 is successfully enrolled."},
      {3, EVENTLOG_INFORMATION_TYPE, "User bob successfully logged on."},
      {4, EVENTLOG_WARNING_TYPE,
       "User alice is not authorized to log on. Reason: You do not have permission to sign "
       "into this system (AgentAuth)"},
  };
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].source, "Marvalen Client");
    EXPECT_EQ(events[i].event_id, want[i].id);
    EXPECT_EQ(events[i].type, want[i].type);
    EXPECT_EQ(events[i].category, 0);
    EXPECT_EQ(events[i].strings, std::vector<std::string>{want[i].text});
  }
  EXPECT_EQ(LogFile().find("audit"), std::string::npos);
}

TEST_F(AuditingTest, EventTypes) {
  WindowsEventLogger logger(RegisterEventSourceW(nullptr, kEventSource));
  const struct {
    int type;
    std::optional<uint16_t> written;
  } cases[] = {
      {kInformation, EVENTLOG_INFORMATION_TYPE},
      {kWarning, EVENTLOG_WARNING_TYPE},
      {kError, EVENTLOG_ERROR_TYPE},
      {3, std::nullopt},
      {-1, std::nullopt},
  };
  size_t count = 0;
  for (const auto& c : cases) {
    auto st = logger.AddEvent(7, c.type, "user", "text");
    EXPECT_EQ(st.ok(), c.written.has_value()) << c.type;
    auto events = Events();
    if (c.written) {
      ++count;
      ASSERT_EQ(events.size(), count);
      EXPECT_EQ(events.back().type, *c.written);
    }
    EXPECT_EQ(events.size(), count) << c.type;
  }
  logger.Close();
  EXPECT_FALSE(logger.AddEvent(7, kInformation, "user", "closed").ok());
}

// An event that cannot be written is not the caller's failure, but it shows in the log file.
TEST_F(AuditingTest, FailedWriteIsReportedInTheLogFile) {
  Initialize();
  // The log's database becomes a folder: no process can write it.
  fs::remove(winsim::EventLogDatabasePath());
  fs::create_directories(winsim::EventLogDatabasePath());
  AddLogonSuccessEvent("carol");
  std::string log = LogFile();
  EXPECT_NE(log.find("ERROR: "), std::string::npos) << log;
  EXPECT_NE(log.find("Unable to write audit event 3: ReportEventW failed with error"),
            std::string::npos)
      << log;
}

TEST_F(AuditingTest, EventsWithoutAnOpenLogAreReported) {
  const struct {
    const char* name;
    std::function<void()> setup;
    std::string logged;
  } cases[] = {
      {"before Initialize", [] {},
       "Unable to write audit event 1: the audit log is not initialized"},
      {"after Shutdown",
       [] {
         Initialize();
         Shutdown();
       },
       "Unable to write audit event 1: the audit log is not initialized"},
  };
  for (const auto& c : cases) {
    c.setup();
    AddEnrollSuccessEvent("x");
    EXPECT_NE(LogFile().find(c.logged), std::string::npos) << c.name << "\n" << LogFile();
  }
  EXPECT_TRUE(Events().empty());
}

TEST_F(AuditingTest, ShutdownWithoutInitialize) {
  Initialize();
  fs::path file = machine_.root() / "stdout.txt";
  EXPECT_EQ(CaptureStdout(file, [] { Shutdown(); }), "");
  EXPECT_EQ(CaptureStdout(file, [] { Shutdown(); }), "eLogger not setup yet\n");
  AddLogonSuccessEvent("dave");
  EXPECT_TRUE(Events().empty());
}

TEST_F(AuditingTest, InstallAndUninstall) {
  constexpr WCHAR kKey[] =
      WSTR("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Marvalen Client");
  auto read_dword = [&](const WCHAR* name) -> std::optional<DWORD> {
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kKey, name, RRF_RT_REG_DWORD, &type, &value, &size) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    return value;
  };
  ASSERT_TRUE(InstallLoggerHandler().ok());
  EXPECT_EQ(read_dword(WSTR("CustomSource")), 1u);
  EXPECT_EQ(read_dword(WSTR("TypesSupported")), 7u);
  WCHAR file[MAX_PATH] = {};
  DWORD size = sizeof file, type = 0;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kKey, WSTR("EventMessageFile"),
                         RRF_RT_ANY | RRF_NOEXPAND, &type, file, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(WString(file), WSTR("%SystemRoot%\\System32\\EventCreate.exe"));

  // A second installation leaves the first registration as it is.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  DWORD changed = 3;
  ASSERT_EQ(RegSetValueExW(key, WSTR("TypesSupported"), 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&changed), sizeof changed),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_FALSE(InstallLoggerHandler().ok());
  Install();
  EXPECT_EQ(read_dword(WSTR("TypesSupported")), 3u);

  ASSERT_TRUE(UninstallLoggerHandler().ok());
  EXPECT_EQ(read_dword(WSTR("CustomSource")), std::nullopt);
  EXPECT_FALSE(UninstallLoggerHandler().ok());
  UnInstall();  // nothing to remove: ignored
}

// A process without the right to write the machine's registry cannot register the source;
// the failure is only returned.
TEST_F(AuditingTest, InstallNeedsAdministrator) {
  int rc = winsim::testing::RunAsUid(winsim::testing::kNobodyUid, [] {
    if (InstallLoggerHandler().ok()) return 1;
    Install();
    return 0;
  });
  EXPECT_EQ(rc, 0);
  HKEY key = nullptr;
  EXPECT_NE(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    WSTR("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Marvalen ")
                        WSTR("Client"),
                    0, KEY_READ, &key),
      ERROR_SUCCESS);
}

}  // namespace
}  // namespace auditing
