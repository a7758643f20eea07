#include "platform/logging/logging.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/logging/base/base.h"
#include "winsim/testing/temp_machine.h"

namespace logging {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) out.push_back(line);
  return out;
}

// "LogLevel" as the settings store would give it; absent until set.
class FakeSettings {
 public:
  void Set(std::optional<std::string> level) {
    std::lock_guard lock(mu_);
    level_ = std::move(level);
  }
  void Fail() {
    std::lock_guard lock(mu_);
    fail_ = true;
  }
  core::Result<std::string> Get(std::string_view name) {
    std::lock_guard lock(mu_);
    if (fail_) return core::Error("registry unreadable");
    if (name != "LogLevel" || !level_) return core::Error("Setting not found");
    return *level_;
  }

 private:
  std::mutex mu_;
  std::optional<std::string> level_;
  bool fail_ = false;
};

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSettingSource([this](std::string_view name) { return settings_.Get(name); });
    SetAdminCheck([] { return core::Result<bool>(true); });
  }
  void TearDown() override {
    Shutdown();
    SetSettingSource(nullptr);
    SetAdminCheck(nullptr);
    SetRotationLimitForTesting(100ull * 1048576);
    SetLockRetryPauseForTesting(std::chrono::milliseconds(1000));
  }
  fs::path SystemLogs() { return machine_.root() / "C" / "ProgramData" / "Marvalen" / "Logs"; }
  std::string Log(const std::string& name) { return ReadFile(SystemLogs() / name); }

  winsim::testing::TempMachine machine_;
  FakeSettings settings_;
};

TEST_F(LoggingTest, LineFormat) {
  Initialize("wirrend.log");
  int line = __LINE__ + 1;
  Infof("enrolled %s with %d tries", "host", 3);
  Shutdown();
  std::string text = Log("wirrend.log");
  const std::regex format(
      R"(INFO : (\d{4})/(\d{2})/(\d{2}) \d{2}:\d{2}:\d{2}\.\d{6} logging_test\.cc:(\d+): \[(\d+)\] enrolled host with 3 tries\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, format)) << text;
  EXPECT_EQ(m[4].str(), std::to_string(line));
  EXPECT_EQ(m[5].str(), std::to_string(getpid()));
  // The date is UTC.
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char today[16];
  std::strftime(today, sizeof today, "%Y/%m/%d", &tm);
  EXPECT_EQ(m[1].str() + "/" + m[2].str() + "/" + m[3].str(), today);
}

TEST_F(LoggingTest, MessageShapes) {
  settings_.Set("TRACE");
  Initialize("wirrend.log");
  core::Error err("boom");
  const struct {
    std::function<void()> log;
    std::string message;  // after "[pid] "
  } cases[] = {
      {[&] { Info("a", 1, 2, "b", err, 3.5, true); }, "a1 2bboom 3.5 true\n"},
      {[&] { Warn(7, "x", 8); }, "7x8\n"},
      {[&] { Error(err); }, "boom\n"},
      {[&] { Debug(); }, "\n"},
      {[&] { Trace(""); }, "\n"},
      {[&] { Infof("ends with newline\n"); }, "ends with newline\n"},
      {[&] { Infof("two\nlines"); }, "two\nlines\n"},
      {[&] { logging::Errorf("%v and %s", err, "text"); }, "boom and text\n"},
      {[&] { Warnf("100%% %d", 5); }, "100% 5\n"},
  };
  const std::string pid = "[" + std::to_string(getpid()) + "] ";
  std::string text_before = Log("wirrend.log");
  for (const auto& c : cases) {
    c.log();
    std::string text = Log("wirrend.log");
    std::string added = text.substr(text_before.size());
    text_before = text;
    size_t at = added.find(pid);
    ASSERT_NE(at, std::string::npos) << added;
    EXPECT_EQ(added.substr(at + pid.size()), c.message);
  }
}

// Which operations write at each "LogLevel"; a value that names no level is the default.
TEST_F(LoggingTest, LevelTable) {
  Initialize("wirrend.log");
  const struct {
    std::optional<std::string> setting;
    bool fail;
    std::string written;  // the prefixes' first letters, in the order logged: T D I W E
  } cases[] = {
      {std::nullopt, false, "IIWWEE"}, {"TRACE", false, "TTDDIIWWEE"}, {"DEBUG", false, "DDIIWWEE"},
      {"INFO", false, "IIWWEE"},       {"WARN", false, "WWEE"},        {"ERROR", false, "EE"},
      {"DISABLED", false, ""},         {"debug", false, "IIWWEE"},     {"Verbose", false, "IIWWEE"},
      {" ERROR", false, "IIWWEE"},     {"", false, "IIWWEE"},          {"ERROR", true, "IIWWEE"},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    FakeSettings fresh;
    if (c.fail) fresh.Fail();
    fresh.Set(c.setting);
    SetSettingSource([&](std::string_view n) { return fresh.Get(n); });
    Trace("t");
    Tracef("t");
    Debug("d");
    Debugf("d");
    Info("i");
    Infof("i");
    Warn("w");
    Warnf("w");
    Error("e");
    Errorf("e");
    SetSettingSource(nullptr);
    std::vector<std::string> lines = Lines(Log("wirrend.log"));
    std::string written;
    for (size_t i = seen; i < lines.size(); ++i) written += lines[i][0];
    seen = lines.size();
    EXPECT_EQ(written, c.written) << c.setting.value_or("<absent>") << (c.fail ? " failing" : "");
  }
  std::vector<std::string> lines = Lines(Log("wirrend.log"));
  const std::map<char, std::string> prefixes = {
      {'T', "TRACE: "}, {'D', "DEBUG: "}, {'I', "INFO : "}, {'W', "WARN : "}, {'E', "ERROR: "}};
  for (const auto& line : lines) EXPECT_EQ(line.substr(0, 7), prefixes.at(line[0])) << line;
}

TEST_F(LoggingTest, LevelChangeSeenAtNextLine) {
  Initialize("skarrow.log");
  Debug("dropped");
  settings_.Set("DEBUG");
  Debug("kept");
  settings_.Set("ERROR");
  Warn("dropped too");
  settings_.Set(std::nullopt);
  Info("kept again");
  std::string text = Log("skarrow.log");
  EXPECT_EQ(text.find("dropped"), std::string::npos) << text;
  EXPECT_NE(text.find("kept\n"), std::string::npos) << text;
  EXPECT_NE(text.find("kept again\n"), std::string::npos) << text;
}

TEST_F(LoggingTest, InitializationLinesAtDebug) {
  settings_.Set("DEBUG");
  Initialize("tivvet.log");
  std::string text = Log("tivvet.log");
  EXPECT_NE(text.find("DEBUG: "), std::string::npos);
  EXPECT_NE(
      text.find(
          "Logging initialized for tivvet.log at C:\\ProgramData\\Marvalen\\Logs/tivvet.log\n"),
      std::string::npos)
      << text;
}

TEST_F(LoggingTest, FolderFollowsAdministratorMembership) {
  setenv("LOCALAPPDATA", "C:\\Users\\alice\\AppData\\Local", 1);
  const struct {
    const char* name;
    AdminCheck check;
    fs::path folder;
  } cases[] = {
      {"administrator", [] { return core::Result<bool>(true); },
       fs::path("C/ProgramData/Marvalen/Logs")},
      {"plain user", [] { return core::Result<bool>(false); },
       fs::path("C/Users/alice/AppData/Local/Marvalen/Logs")},
      {"check fails", [] { return core::Result<bool>(core::Error("no token")); },
       fs::path("C/Users/alice/AppData/Local/Marvalen/Logs")},
      {"no check", nullptr, fs::path("C/Users/alice/AppData/Local/Marvalen/Logs")},
  };
  for (const auto& c : cases) {
    SetAdminCheck(c.check);
    Initialize("maskelby.log");
    Info(c.name);
    Shutdown();
    EXPECT_NE(ReadFile(machine_.root() / c.folder / "maskelby.log").find(c.name), std::string::npos)
        << c.name;
  }
  EXPECT_EQ(GetUserLogPath(), "C:\\Users\\alice\\AppData\\Local\\Marvalen\\Logs");
  unsetenv("LOCALAPPDATA");
  EXPECT_EQ(GetSystemLogPath(), "C:\\ProgramData\\Marvalen\\Logs");
  // Unset, the folder is relative to the current folder.
  setenv("ProgramData", "", 1);
  EXPECT_EQ(GetSystemLogPath(), "Marvalen\\Logs");
  unsetenv("ProgramData");
}

// The per-computer folder is the Administrators': an elevated administrator that is not the
// local system account adds its own files there and appends to the others' files, and no other
// account reads them or writes there.
TEST_F(LoggingTest, AdministratorsShareThePerComputerFolder) {
  Initialize("tivvet.log");
  Info("the system was here");
  Shutdown();
  const auto ops = winsim::testing::AddAdministrator("opsadmin", 4343);
  const auto dev = winsim::testing::AddAdministrator("devadmin", 4344);
  auto log_into = [](const char* file, const char* text) {
    return [=] {
      Initialize(file);
      Info(text);
      Shutdown();
      return 0;
    };
  };
  EXPECT_EQ(winsim::testing::RunAsUid(ops.uid, log_into("tivvet.log", "ops appended"),
                                      ops.elevated),
            0);
  EXPECT_EQ(winsim::testing::RunAsUid(ops.uid, log_into("skarrow.log", "ops began"), ops.elevated),
            0);
  EXPECT_EQ(winsim::testing::RunAsUid(dev.uid, log_into("skarrow.log", "dev appended"),
                                      dev.elevated),
            0);
  const std::string tivvet = Log("tivvet.log"), skarrow = Log("skarrow.log");
  EXPECT_NE(tivvet.find("the system was here"), std::string::npos);
  EXPECT_NE(tivvet.find("ops appended"), std::string::npos) << tivvet;
  EXPECT_NE(skarrow.find("ops began"), std::string::npos) << skarrow;
  EXPECT_NE(skarrow.find("dev appended"), std::string::npos) << skarrow;

  const gid_t egid = ops.elevated.at(0);
  struct stat st {};
  ASSERT_EQ(stat(SystemLogs().c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, egid);
  EXPECT_EQ(st.st_mode & 07777, 02775u);
  for (const char* name : {"tivvet.log", "skarrow.log"}) {
    ASSERT_EQ(stat((SystemLogs() / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, egid) << name;
    EXPECT_EQ(st.st_mode & 07777, 0660u) << name;
  }
  // The same administrator unelevated, like any other account, is refused.
  auto refused = [this] {
    const fs::path file = SystemLogs() / "tivvet.log";
    if (access(file.c_str(), R_OK) == 0 || access(file.c_str(), W_OK) == 0) return 1;
    return access(SystemLogs().c_str(), W_OK) == 0 ? 2 : 0;
  };
  EXPECT_EQ(winsim::testing::RunAsUid(winsim::testing::kNobodyUid, refused), 0);
  EXPECT_EQ(winsim::testing::RunAsUid(ops.uid, refused), 0);
}

TEST_F(LoggingTest, AfterShutdownLinesGoToStandardError) {
  Initialize("pellwick.log");
  Info("into the file");
  Shutdown();
  fflush(stderr);
  fs::path captured = machine_.root() / "stderr.txt";
  int saved = dup(2);
  int fd = open(captured.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  dup2(fd, 2);
  close(fd);
  Warnf("after %s", "shutdown");
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  EXPECT_EQ(Log("pellwick.log").find("after shutdown"), std::string::npos);
  const std::regex format(
      R"(WARN : \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} logging_test\.cc:\d+: \[\d+\] after shutdown\n)");
  std::string err = ReadFile(captured);
  EXPECT_TRUE(std::regex_match(err, format)) << err;
}

std::vector<std::string> RotatedNames(const fs::path& dir, const std::string& stem) {
  const std::regex rotated(stem + R"(-\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}\.\d{3}\.log\.gz)");
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (std::regex_match(name, rotated)) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(LoggingTest, RotationBySizeKeepsFiveAndLeavesCliLogAlone) {
  SetRotationLimitForTesting(2000);
  Initialize("ostrel-cli.log");
  Info("the service's command-line log");
  Shutdown();
  std::string cli_before = Log("ostrel-cli.log");

  Initialize("ostrel.log");
  const std::string filler(100, 'x');
  for (int i = 0; i < 200; ++i) Infof("line %d %s", i, filler);
  Shutdown();

  EXPECT_EQ(RotatedNames(SystemLogs(), "ostrel").size(), 5u);
  EXPECT_TRUE(RotatedNames(SystemLogs(), "ostrel-cli").empty());
  EXPECT_EQ(Log("ostrel-cli.log"), cli_before);
  std::string current = Log("ostrel.log");
  EXPECT_LE(current.size(), 2000u);
  EXPECT_NE(current.find("line 199 "), std::string::npos);
}

TEST_F(LoggingTest, RotateLogOnRequest) {
  Initialize("ostrel.log");
  Info("before");
  EXPECT_TRUE(RotateLog());
  Shutdown();
  std::string current = Log("ostrel.log");
  EXPECT_EQ(current.find("before"), std::string::npos);
  EXPECT_NE(current.find("New log file created by log rotation"), std::string::npos);
  auto rotated = RotatedNames(SystemLogs(), "ostrel");
  ASSERT_EQ(rotated.size(), 1u);

  // Without a log file to rotate, the failure is logged and reported.
  fflush(stderr);
  EXPECT_FALSE(RotateLog());
}

TEST_F(LoggingTest, OnlyTheServiceLogTakesTheLock) {
  fs::path lock = machine_.root() / "C" / "Windows" / "Temp" / "OstrelLoggerLock";
  Initialize("ostrel-cli.log");
  EXPECT_FALSE(fs::exists(lock));
  Initialize("ostrel.log");
  ASSERT_TRUE(fs::exists(lock));
  EXPECT_EQ(ReadFile(lock), std::to_string(getpid()));
  Initialize("ostrel.log");  // held already: kept, no warning
  EXPECT_EQ(Log("ostrel.log").find("Another process"), std::string::npos);
  Shutdown();
  EXPECT_FALSE(fs::exists(lock));
}

// Waits for one byte on `fd`, at most 10 s.
bool Await(int fd) {
  pollfd p{fd, POLLIN, 0};
  char c;
  return poll(&p, 1, 10000) == 1 && read(fd, &c, 1) == 1;
}

TEST_F(LoggingTest, SecondServiceProcessRunsWithoutTheLock) {
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  fflush(nullptr);
  pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    Initialize("ostrel.log");
    Info("first service process");
    (void)!write(ready[1], "r", 1);
    int code = Await(go[0]) ? 0 : 1;
    Info("first service process again");
    Shutdown();
    _exit(code);
  }
  ASSERT_TRUE(Await(ready[0]));
  SetLockRetryPauseForTesting(std::chrono::milliseconds(5));
  Initialize("ostrel.log");
  Info("second service process");
  (void)!write(go[1], "g", 1);
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  EXPECT_EQ(status, 0);
  Shutdown();
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);

  std::string text = Log("ostrel.log");
  const std::string me = "[" + std::to_string(getpid()) + "] ";
  const std::string other = "[" + std::to_string(first) + "] ";
  EXPECT_NE(text.find(other + "first service process\n"), std::string::npos) << text;
  EXPECT_NE(text.find(me + "second service process\n"), std::string::npos) << text;
  EXPECT_NE(text.find(other + "first service process again\n"), std::string::npos) << text;
  EXPECT_NE(text.find("WARN : "), std::string::npos);
  EXPECT_NE(text.find(me + "Another process may be trying to rotate ostrel log\n"),
            std::string::npos)
      << text;
}

// A service that ended without shutting its logging down leaves its lock file; the next
// service takes it over at once instead of running without it.
TEST_F(LoggingTest, StaleServiceLockIsTakenOver) {
  fs::path lock = machine_.root() / "C" / "Windows" / "Temp" / "OstrelLoggerLock";
  int rc = winsim::testing::RunInChild([] {
    Initialize("ostrel.log");
    Info("crashing");
    return 0;  // ends without Shutdown
  });
  ASSERT_EQ(rc, 0);
  ASSERT_TRUE(fs::exists(lock));
  Initialize("ostrel.log");
  EXPECT_EQ(ReadFile(lock), std::to_string(getpid()));
  EXPECT_EQ(Log("ostrel.log").find("Another process"), std::string::npos);
}

// The writers are replaced while other threads log: every line lands whole in one of the
// two files.
TEST_F(LoggingTest, ReinitializingWhileOtherThreadsLog) {
  Initialize("quassel.log");
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        Infof("thread %d line %d", t, i);
        ++written;
      }
    });
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int i = 0; i < 20; ++i) {
    // Each set of writers gets lines of its own before it is replaced.
    int before = written;
    while (written < before + 10 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    Initialize(i % 2 ? "quassel.log" : "fennolt.log");
  }
  stop = true;
  threads.clear();
  Shutdown();
  const std::regex line(
      R"(INFO : \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} logging_test\.cc:\d+: \[\d+\] thread \d line \d+)");
  size_t total = 0;
  for (const char* name : {"quassel.log", "fennolt.log"}) {
    for (const auto& l : Lines(Log(name))) {
      ASSERT_TRUE(std::regex_match(l, line)) << l;
      ++total;
    }
  }
  EXPECT_GE(total, 200u);
}

TEST_F(LoggingTest, BaseInitAndExit) {
  base::Init("dorrimay");
  Info("hello");
  base::Exit();
  EXPECT_NE(Log("dorrimay.log").find("hello\n"), std::string::npos);
}

}  // namespace
}  // namespace logging
