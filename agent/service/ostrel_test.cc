// The service program as separate processes: its command line and exit statuses, the four
// operations through the stand-in's service control manager, the running service's pipes and
// requests, its stop, a console run, a service account, and the second brand.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent.h"
#include "agent/logonpipe/pipe_stream.h"
#include "agent/logonpipe/testing/replies.h"
#include "agent/logonpipe/wire.h"
#include "agent/testing/wait.h"
#include "cloudsim/agent.h"
#include "cloudsim/device.h"
#include "cloudsim/fixture/fixture.h"
#include "cloudsim/mfa.h"
#include "cloudsim/vault.h"
#include "core/utf.h"
#include "gtest/gtest.h"
#include "lrpc/client.h"
#include "lrpc/lrpc2/session.h"
#include "platform/logging/testing/log_capture.h"
#include "platform/win32.h"
#include "rest/cloudclient.h"
#include "settings/store.h"
#include "winsim/accounts/accounts.h"
#include "winsim/core/machine.h"
#include "winsim/process/process.h"
#include "winsim/scm/scm.h"
#include "winsim/testing/temp_machine.h"
#include "winsim/tool/commands.h"

namespace agent::service {
namespace {

using namespace std::chrono_literals;
using winsim::testing::ProgramResult;

std::string Bin(const std::string& program) {
  return std::string(OSTREL_BINARY_DIR) + "/bin/" + program;
}

ProgramResult Ostrel(const std::vector<std::string>& args, uid_t uid = 0,
                     const std::string& program = "ostrel") {
  return winsim::testing::RunProgram(Bin(program), program, args, uid);
}

const std::string kUsage =
    "Usage: ostrel [options]\n"
    "  -version              get version information\n"
    "  -operation value      Operation (optional): ['start', 'stop', 'install', 'uninstall']\n"
    "  -username value       Service Account Username to use (if installing)\n"
    "  -password value       Service Account Password to use (if installing)\n";

constexpr char kServices[] = "SYSTEM\\CurrentControlSet\\Services\\";
constexpr char kSources[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

bool KeyExists(const std::string& path) {
  HKEY key = nullptr;
  WString wide = core::Utf8ToUtf16(path);
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

std::string Text(const std::string& key, const std::string& value) {
  WString k = core::Utf8ToUtf16(key), v = core::Utf8ToUtf16(value);
  WCHAR buf[1024] = {};
  DWORD bytes = sizeof(buf);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, k.c_str(), v.c_str(),
                   RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, buf,
                   &bytes) != ERROR_SUCCESS) {
    return "<none>";
  }
  return core::Utf16ZToUtf8(buf);
}

DWORD Dword(const std::string& key, const std::string& value) {
  WString k = core::Utf8ToUtf16(key), v = core::Utf8ToUtf16(value);
  DWORD data = 0xFFFFFFFF, bytes = sizeof(data);
  RegGetValueW(HKEY_LOCAL_MACHINE, k.c_str(), v.c_str(), RRF_RT_REG_DWORD, nullptr, &data, &bytes);
  return data;
}

void SetKillTimeout(const char* milliseconds) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, WSTR("SYSTEM\\CurrentControlSet\\Control"), 0,
                            nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  WString text = core::Utf8ToUtf16(milliseconds);
  RegSetValueExW(key, WSTR("WaitToKillServiceTimeout"), 0, REG_SZ,
                 reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
}

using agent::testing::PipeExists;
using agent::testing::WaitFor;

DWORD State(const std::string& name) {
  auto run = winsim::scm::CurrentRunState(name);
  return run ? run->state : SERVICE_STOPPED;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string ServiceLog(const std::string& company = "Marvalen") {
  return ReadFile(winsim::RootPath() / "C/ProgramData" / company / "Logs/ostrel.log");
}

core::Result<lrpc::ValueList> Lrpc2Request(uint16_t id) {
  auto client = lrpc2::NewLrpc2ClientSession(kAapmPipePath);
  RETURN_IF_ERROR(client->Connect());
  auto reply = lrpc::DoRequest(*client, id, {});
  (void)client->Close();
  return reply;
}

HANDLE OpenPipe(const std::string& path) {
  auto name = core::Utf8ToUtf16Z(path);
  return CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

// One InitAuth on a logon connection of its own: the replies, or none when it was closed.
std::vector<testing::Reply> InitAuth(const std::string& user) {
  HANDLE h = OpenPipe(LogonPipePath("ostrel"));
  if (h == INVALID_HANDLE_VALUE) return {};
  auto stream = PipeStream::Wrap(h, "test");
  if (!stream.ok()) return {};
  (*stream)->SetReadDeadline(Clock::now() + 10s);
  std::string request = EncodeInitAuthRequest(user);
  if (!(*stream)->Write(request.data(), request.size()).ok()) return {};
  std::string bytes;
  for (;;) {
    auto parsed = testing::ParseReplies(bytes);
    if (parsed.ok() && !parsed->empty()) return *parsed;
    char buf[4096];
    auto n = (*stream)->Read(buf, sizeof buf);
    if (!n.ok()) return {};
    bytes.append(buf, *n);
  }
}

TEST(OstrelCommandLineTest, OptionsAndStatuses) {
  winsim::testing::TempMachine machine;
  struct Case {
    std::vector<std::string> args;
    uid_t uid;
    int status;
    std::string out;  // a prefix of standard output
    std::string err;  // a part of standard error
  };
  const uid_t nobody = winsim::testing::kNobodyUid;
  const Case cases[] = {
      {{"-version"}, 0, 0, "ostrel (Marvalen Client ", ""},
      {{"--version"}, nobody, 0, "ostrel (Marvalen Client ", ""},
      {{"-version=true"}, 0, 0, "ostrel (Marvalen Client ", ""},
      {{"-version=maybe"},
       0,
       2,
       "",
       "invalid boolean value \"maybe\" for -version: parse error\n" + kUsage},
      {{"-bogus"}, 0, 2, "", "flag provided but not defined: -bogus\n" + kUsage},
      {{"-h"}, 0, 2, "", kUsage},
      {{"-help"}, 0, 2, "", kUsage},
      {{"-operation"}, 0, 2, "", "flag needs an argument: -operation\n" + kUsage},
      {{"extra"},
       0,
       1,
       "Unrecognized command line arguments. Please use arguments as follows:",
       kUsage},
      {{"-operation", "start", "extra"}, 0, 1, "Unrecognized command line arguments.", kUsage},
      {{"-operation", "restart"}, 0, 1, "", kUsage},
      {{"-operation", "start"}, nobody, 1, "User is not privileged to run ostrel\n", ""},
      {{"-operation=START"}, 0, 13, "", "Starting service...\n"},
      {{"--operation", "stop"}, 0, 13, "", "Stopping service...\n"},
      {{"-operation", "uninstall"},
       0,
       13,
       "",
       "Error during 'uninstall': The specified service does not exist as an installed "
       "service.\n"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    SCOPED_TRACE(label + "as uid " + std::to_string(c.uid));
    ProgramResult r = Ostrel(c.args, c.uid);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // Status lines start with the local date and time.
  ProgramResult r = Ostrel({"-operation", "stop"});
  ASSERT_GE(r.err.size(), 20u);
  EXPECT_EQ(r.err[4], '/');
  EXPECT_EQ(r.err[7], '/');
  EXPECT_EQ(r.err[13], ':');
  EXPECT_EQ(r.err.substr(19, 21), " Stopping service...\n");
}

TEST(OstrelOperationsTest, InstallAndUninstall) {
  winsim::testing::TempMachine machine;
  const std::string key = std::string(kServices) + "ostrel";
  ProgramResult r = Ostrel({"-operation", "install"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Registering service...\n"), std::string::npos);
  EXPECT_EQ(Text(key, "ImagePath"), "\"" + winsim::WindowsPathForLinuxPath(Bin("ostrel")) + "\"");
  EXPECT_EQ(Text(key, "DisplayName"), "Marvalen Client");
  EXPECT_EQ(Text(key, "Description"), "Marvalen Client");
  EXPECT_EQ(Text(key, "ObjectName"), "LocalSystem");
  EXPECT_EQ(Dword(key, "Type"), static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(Dword(key, "Start"), static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(Dword(key, "ErrorControl"), static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  EXPECT_EQ(Dword(std::string(kSources) + "ostrel", "TypesSupported"), 7u);
  EXPECT_TRUE(KeyExists(std::string(kSources) + "Marvalen Client"));

  // Installed: the install fails, and still registers the audit source.
  WString audit = core::Utf8ToUtf16(std::string(kSources) + "Marvalen Client");
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, audit.c_str()), ERROR_SUCCESS);
  r = Ostrel({"-operation", "install"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error during 'install': service ostrel already exists\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(KeyExists(std::string(kSources) + "Marvalen Client"));

  r = Ostrel({"-operation", "uninstall"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(KeyExists(key));
  EXPECT_FALSE(KeyExists(std::string(kSources) + "ostrel"));
  EXPECT_FALSE(KeyExists(std::string(kSources) + "Marvalen Client"));
  EXPECT_EQ(winsim::tool::ScCommand({"query", "ostrel"}), ERROR_SERVICE_DOES_NOT_EXIST);
}

// A running service against the test's own cloud.
class OstrelRunningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rest::ResetProcessStateForTesting();
    cloud_.WriteClientSettings();
    ASSERT_TRUE(settings::SetSetting("LogLevel", false, std::string("DEBUG")).ok());
    ASSERT_EQ(Ostrel({"-operation", "install"}).status, 0);
  }
  void TearDown() override {
    (void)Ostrel({"-operation", "uninstall"});
    rest::ResetProcessStateForTesting();
  }
  void Start() {
    ProgramResult r = Ostrel({"-operation", "start"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(WaitFor([] { return PipeExists("ostrel"); }));
    ASSERT_TRUE(WaitFor([] { return State("ostrel") == SERVICE_RUNNING; }));
  }

  // Another account may open both local RPC pipes, never the logon pipe: a process forked
  // before the cloud's threads start, so that none of them holds a lock at the fork.
  winsim::testing::PreforkedChild other_account_{
      winsim::testing::kNobodyUid, [] {
        for (const std::string& pipe : {std::string(kAapmPipePath), UserPipePath("ostrel")}) {
          HANDLE h = OpenPipe(pipe);
          if (h == INVALID_HANDLE_VALUE) return 10;
          CloseHandle(h);
        }
        if (OpenPipe(LogonPipePath("ostrel")) != INVALID_HANDLE_VALUE) return 11;
        return GetLastError() == ERROR_ACCESS_DENIED ? 0 : 12;
      }};
  cloudsim::testing::CloudFixture cloud_;
  logging::testing::LogCapture log_{"ostrel_test.log"};
  cloudsim::MfaService mfa_{*cloud_.server, *cloud_.tenant};
  cloudsim::VaultService vault_{*cloud_.tenant};
  cloudsim::AgentService agent_{*cloud_.tenant, "/serveragent"};
};

TEST_F(OstrelRunningTest, ServesAndStopsPromptly) {
  Start();
  auto run = winsim::scm::CurrentRunState("ostrel");
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->state, static_cast<DWORD>(SERVICE_RUNNING));
  std::ifstream status("/proc/" + std::to_string(run->pid) + "/status");
  std::string text((std::istreambuf_iterator<char>(status)), {});
  EXPECT_NE(text.find("Uid:\t0\t0\t0\t0"), std::string::npos);
  EXPECT_EQ(Ostrel({"-operation", "start"}).status, 0);  // running: nothing to do

  auto replies = InitAuth(".\\Administrator");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].summary, "NewPackage");
  EXPECT_EQ(*Lrpc2Request(100), lrpc::ValueList{int32_t{0}});
  EXPECT_EQ(*Lrpc2Request(104), lrpc::ValueList{int32_t{0}});
  EXPECT_FALSE(Lrpc2Request(107).ok());
  EXPECT_FALSE(Lrpc2Request(1400).ok());  // "AAPM" is off
  auto user = lrpc::ConnectToServer(UserPipePath("ostrel"));
  ASSERT_TRUE(user.ok());
  const char unregistered[] = {3, 99, 0, 0, 0, 0};
  ASSERT_TRUE((*user)->Write(unregistered, sizeof unregistered).ok());
  char buf[16];
  auto n = (*user)->Read(buf, sizeof buf);
  EXPECT_TRUE(!n.ok() || *n == 0);

  EXPECT_EQ(other_account_.Run(), 0);

  // An idle client on each local RPC pipe.
  auto idle_aapm = lrpc2::NewLrpc2ClientSession(kAapmPipePath);
  ASSERT_TRUE(idle_aapm->Connect().ok());
  auto idle_user = lrpc::ConnectToServer(UserPipePath("ostrel"));
  ASSERT_TRUE(idle_user.ok());
  auto started = std::chrono::steady_clock::now();
  ProgramResult stop = Ostrel({"-operation", "stop"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(State("ostrel"), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_TRUE(WaitFor([] {
    return !PipeExists("ostrel") && !PipeExists("ostrel_user") && !PipeExists("ostrel_aapm");
  }));
  EXPECT_EQ(Ostrel({"-operation", "stop"}).status, 0);  // stopped: nothing to do

  std::string log = ServiceLog();
  size_t at = 0;
  for (const char* line :
       {"Starting up, interactive: false", "Running via Windows Service.", "Agent initializing",
        "Session service for Windows User Pipe Service started", "Listener started",
        "Stop called, closing exit channel", "Agent shutting down...", "Closing active listener",
        "Listener closed, no more requests", "All services exited", "Shutdown complete"}) {
    size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << log;
    if (found != std::string::npos) at = found;
  }
}

TEST_F(OstrelRunningTest, PingAfterANetworkFailureAndTheMachinesShutdown) {
  Start();
  // The first logon connection's handler gets the service's client: online.
  ASSERT_EQ(InitAuth(".\\Administrator").size(), 1u);
  EXPECT_EQ(*Lrpc2Request(100), lrpc::ValueList{int32_t{0}});
  cloud_.server->Stop();
  // The handler of this connection meets the unreachable cloud.
  (void)InitAuth(".\\Administrator");
  EXPECT_EQ(*Lrpc2Request(100), lrpc::ValueList{int32_t{1}}) << ServiceLog();
  EXPECT_EQ(winsim::tool::ScCommand({"shutdown"}), 0);
  EXPECT_EQ(State("ostrel"), static_cast<DWORD>(SERVICE_STOPPED));
}

TEST(OstrelStopTest, AServiceThatDoesNotStopFailsTheStopAndStaysInstalled) {
  winsim::testing::TempMachine machine;
  SetKillTimeout("300");
  // A service under the service's name that never reports stopped.
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  WString command = core::Utf8ToUtf16(
      "\"" + winsim::WindowsPathForLinuxPath(Bin("winsim_test_service")) + "\" stubborn");
  SC_HANDLE service =
      CreateServiceW(manager, WSTR("ostrel"), WSTR("Marvalen Client"), SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                     command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(StartServiceW(service, 0, nullptr));
  ASSERT_TRUE(WaitFor([] { return State("ostrel") == SERVICE_RUNNING; }));
  ProgramResult r = Ostrel({"-operation", "stop"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error during 'stop': service ostrel did not stop within 400ms\n"),
            std::string::npos)
      << r.err;
  r = Ostrel({"-operation", "uninstall"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(KeyExists(std::string(kServices) + "ostrel"));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

TEST(OstrelConsoleTest, AConsoleRunEndsOnCtrlCWithZero) {
  winsim::testing::TempMachine machine;
  std::string program = Bin("ostrel");
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    close_range(3, ~0U, 0);  // no start channel: this is no service start
    execl(program.c_str(), "ostrel", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  bool up = WaitFor([] { return PipeExists("ostrel"); });
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(up);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(ServiceLog().find("Starting up, interactive: true"), std::string::npos);
  EXPECT_FALSE(PipeExists("ostrel"));
}

TEST(OstrelAccountTest, AServiceAccountRunsAsItsUid) {
  winsim::testing::TempMachine machine;
  ASSERT_TRUE(settings::SetSetting("LogLevel", false, std::string("TRACE")).ok());
  winsim::accounts::NewUser user;
  user.name = "svcadmin";
  ASSERT_TRUE(winsim::accounts::CreateUser(user).ok());
  ASSERT_TRUE(winsim::accounts::SetPassword("svcadmin", "Right-pw1").ok());
  ASSERT_TRUE(winsim::accounts::BindUid("svcadmin", 41005).ok());
  auto found = winsim::accounts::FindUser("svcadmin");
  ASSERT_TRUE(winsim::accounts::AddMember("Administrators", found->sid).ok());

  ProgramResult r =
      Ostrel({"-operation", "install", "-username", ".\\svcadmin", "-password", "Wrong-pw"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("Wrong-pw"), std::string::npos);
  r = Ostrel({"-operation", "start"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("The service did not start due to a logon failure."), std::string::npos)
      << r.err;
  ASSERT_EQ(Ostrel({"-operation", "uninstall"}).status, 0);

  r = Ostrel({"-operation", "install", "-username", ".\\svcadmin", "-password", "Right-pw1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Text(std::string(kServices) + "ostrel", "ObjectName"), ".\\svcadmin");
  r = Ostrel({"-operation", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(WaitFor([] { return State("ostrel") == SERVICE_RUNNING; }));
  DWORD pid = winsim::scm::CurrentRunState("ostrel")->pid;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string text((std::istreambuf_iterator<char>(status)), {});
  EXPECT_NE(text.find("Uid:\t41005\t41005\t41005\t41005"), std::string::npos) << text;
  r = Ostrel({"-operation", "uninstall"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(KeyExists(std::string(kServices) + "ostrel"));
  // Neither password reached the program's log or the service's.
  const auto logs = winsim::RootPath() / "C/ProgramData/Marvalen/Logs";
  std::string cli_log = ReadFile(logs / "ostrel-cli.log");
  std::string service_log = ReadFile(logs / "ostrel.log");
  EXPECT_FALSE(cli_log.empty());
  for (const char* password : {"Wrong-pw", "Right-pw1"}) {
    EXPECT_EQ(cli_log.find(password), std::string::npos) << password;
    EXPECT_EQ(service_log.find(password), std::string::npos) << password;
  }
}

}  // namespace
}  // namespace agent::service
