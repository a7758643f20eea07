// The service control manager's life cycle of a service, against real processes of
// winsim_test_service: creating, describing and deleting, starting (as the system or an
// account), controlling, the dispatcher's side, and the machine's shutdown.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/utf.h"
#include "gtest/gtest.h"
#include "winsim/accounts/accounts.h"
#include "winsim/core/kernel.h"
#include "winsim/core/machine.h"
#include "winsim/process/api.h"
#include "winsim/process/process.h"
#include "winsim/registry/api.h"
#include "winsim/scm/api.h"
#include "winsim/scm/internal.h"
#include "winsim/scm/scm.h"
#include "winsim/testing/temp_machine.h"
#include "winsim/tool/commands.h"

namespace winsim::scm {
namespace {

using std::chrono::milliseconds;
using winsim::testing::RunAsUid;
using winsim::testing::TempMachine;

std::string TestService() {
  return WindowsPathForLinuxPath(std::string(OSTREL_BINARY_DIR) + "/bin/winsim_test_service");
}

// A manager handle for the test's lifetime.
class Manager {
 public:
  Manager() : handle_(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {}
  ~Manager() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

struct Created {
  SC_HANDLE handle = nullptr;
  DWORD error = 0;
};

Created Create(SC_HANDLE manager, const std::string& name, const std::string& command,
               const char16_t* display = nullptr, const char16_t* account = nullptr,
               const char16_t* password = nullptr) {
  std::u16string wname = core::Utf8ToUtf16(name);
  std::u16string wcommand = core::Utf8ToUtf16(command);
  Created c;
  c.handle = CreateServiceW(manager, wname.c_str(), display, SERVICE_ALL_ACCESS,
                            SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                            wcommand.c_str(), nullptr, nullptr, nullptr, account, password);
  if (c.handle == nullptr) c.error = GetLastError();
  return c;
}

// The test service in MODE, installed as `name`; its handle.
SC_HANDLE Install(SC_HANDLE manager, const std::string& name, const std::string& mode,
                  const char16_t* account = nullptr, const char16_t* password = nullptr) {
  Created c =
      Create(manager, name, "\"" + TestService() + "\" " + mode, nullptr, account, password);
  EXPECT_NE(c.handle, nullptr) << c.error;
  return c.handle;
}

DWORD StartError(SC_HANDLE service) {
  if (StartServiceW(service, 0, nullptr)) return 0;
  return GetLastError();
}

DWORD State(const std::string& name) {
  auto run = CurrentRunState(name);
  return run ? run->state : SERVICE_STOPPED;
}

bool WaitForState(const std::string& name, DWORD state, milliseconds limit = milliseconds(30000)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (State(name) != state) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

std::string ProcFile(DWORD pid, const char* what) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + what);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void SetControlValue(const char16_t* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control", 0, nullptr,
                            0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  RegCloseKey(key);
}

accounts::NewUser NewUser(const std::string& name) {
  accounts::NewUser user;
  user.name = name;
  return user;
}

ServiceEntry Entry(const std::string& name) {
  ServiceEntry entry;
  entry.name = name;
  entry.display_name = name;
  entry.image_path = "\"Z:\\fake\"";
  return entry;
}

TEST(ServiceTest, CreateRefusesAsWindowsDoes) {
  TempMachine machine;
  Manager m;
  ASSERT_TRUE(accounts::CreateUser(NewUser("svcuser")).ok());
  SC_HANDLE first = Install(m.get(), "alpha", "normal");
  ASSERT_NE(first, nullptr);
  CloseServiceHandle(first);
  struct Case {
    const char* label;
    std::string name;
    const char16_t* display;
    const char16_t* account;
    DWORD error;
  };
  const Case cases[] = {
      {"name taken, other case", "ALPHA", nullptr, nullptr, ERROR_SERVICE_EXISTS},
      {"display name is another's name", "beta", u"Alpha", nullptr, ERROR_DUPLICATE_SERVICE_NAME},
      {"name with a backslash", "be\\ta", nullptr, nullptr, ERROR_INVALID_NAME},
      {"empty name", "", nullptr, nullptr, ERROR_INVALID_NAME},
      {"unknown account", "beta", nullptr, u".\\nobody-here", ERROR_INVALID_SERVICE_ACCOUNT},
      {"bare account name", "beta", nullptr, u"svcuser", ERROR_INVALID_SERVICE_ACCOUNT},
      {"other computer's account", "beta", nullptr, u"OTHERPC\\svcuser",
       ERROR_INVALID_SERVICE_ACCOUNT},
      {"local account", "beta", u"Beta Shown", u".\\svcuser", 0},
      {"display name taken", "gamma", u"beta shown", nullptr, ERROR_DUPLICATE_SERVICE_NAME},
      {"computer's own account", "gamma", nullptr, u"WINSIM-PC\\svcuser", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Created got = Create(m.get(), c.name, "\"" + TestService() + "\"", c.display, c.account, u"pw");
    EXPECT_EQ(got.error, c.error);
    if (got.handle != nullptr) CloseServiceHandle(got.handle);
  }
  // The account's password is root's alone, as LSA keeps it.
  struct stat st {};
  ASSERT_EQ(stat(internal::SecretFile("beta").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(stat(internal::SecretFile("alpha").c_str(), &st), -1);  // the system has none
  EXPECT_EQ(internal::ServiceText("alpha", u"ObjectName").value_or(""), "LocalSystem");
  EXPECT_EQ(internal::ServiceText("beta", u"ObjectName").value_or(""), ".\\svcuser");

  // Creating is for administrators.
  int rc = RunAsUid(winsim::testing::kNobodyUid, [] {
    return OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE) == nullptr &&
                   GetLastError() == ERROR_ACCESS_DENIED
               ? 0
               : 1;
  });
  EXPECT_EQ(rc, 0);
}

TEST(ServiceTest, DescriptionAndDeletion) {
  TempMachine machine;
  Manager m;
  SC_HANDLE service = Install(m.get(), "alpha", "normal");
  ASSERT_NE(service, nullptr);
  std::u16string text = u"Alpha's description";
  SERVICE_DESCRIPTIONW description{text.data()};
  EXPECT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description));
  EXPECT_EQ(internal::ServiceText("alpha", u"Description").value_or(""), "Alpha's description");
  EXPECT_FALSE(ChangeServiceConfig2W(service, 2, &description));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));

  // Stopped: gone at once.
  EXPECT_TRUE(DeleteService(service));
  EXPECT_FALSE(DeleteService(service));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
  CloseServiceHandle(service);
  EXPECT_EQ(OpenServiceW(m.get(), u"alpha", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));

  // Running: marked, and gone when it stops.
  service = Install(m.get(), "alpha", "normal");
  ASSERT_EQ(StartError(service), 0u);
  // A stop before the service reports running is refused as pending (1061), as on Windows.
  ASSERT_TRUE(WaitForState("alpha", SERVICE_RUNNING));
  EXPECT_TRUE(DeleteService(service));
  EXPECT_EQ(internal::ServiceDword("alpha", u"DeleteFlag").value_or(0), 1u);
  EXPECT_FALSE(DeleteService(service));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
  EXPECT_EQ(Create(m.get(), "alpha", "\"" + TestService() + "\"").error,
            static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
  SERVICE_STATUS status{};
  ASSERT_TRUE(WaitForState("alpha", SERVICE_RUNNING));  // a start-pending service refuses a stop
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(WaitForState("alpha", SERVICE_STOPPED));
  EXPECT_FALSE(internal::ServiceType("alpha").has_value());
  EXPECT_EQ(OpenServiceW(m.get(), u"alpha", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  CloseServiceHandle(service);
}

TEST(ServiceTest, StartRunsTheProgramDetachedAsTheSystem) {
  TempMachine machine;
  Manager m;
  SC_HANDLE service = Install(m.get(), "alpha", "normal");
  ASSERT_EQ(StartError(service), 0u);
  auto run = CurrentRunState("alpha");
  ASSERT_TRUE(run.has_value());
  // The start returns once the dispatcher took it; ServiceMain reports running soon after.
  ASSERT_TRUE(WaitForState("alpha", SERVICE_RUNNING));
  run = CurrentRunState("alpha");
  DWORD pid = run->pid;
  EXPECT_EQ(run->controls_accepted,
            static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
  EXPECT_NE(ProcFile(pid, "status").find("Uid:\t0\t0\t0\t0"), std::string::npos);
  // Its own session, C:\Windows\System32, and nothing of our environment but the machine.
  EXPECT_NE(getsid(static_cast<pid_t>(pid)), getsid(0));
  std::error_code ec;
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec),
            std::filesystem::weakly_canonical(machine.root() / "C/Windows/System32"));
  std::string env = ProcFile(pid, "environ");
  EXPECT_NE(env.find("WINSIM_ROOT=" + machine.root().string()), std::string::npos);
  EXPECT_EQ(env.find("PATH="), std::string::npos);
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/0", ec),
            "/dev/null");

  EXPECT_EQ(StartError(service), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_INTERROGATE, &status));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
  ASSERT_TRUE(WaitForState("alpha", SERVICE_STOPPED));
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
  EXPECT_FALSE(std::filesystem::exists(internal::ControlSocketPath("alpha")));
  // And it starts again.
  ASSERT_EQ(StartError(service), 0u);
  ASSERT_TRUE(WaitForState("alpha", SERVICE_RUNNING));
  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
  EXPECT_TRUE(WaitForState("alpha", SERVICE_STOPPED));
  CloseServiceHandle(service);
}

TEST(ServiceTest, StartFailuresGiveTheWindowsCodes) {
  TempMachine machine;
  Manager m;
  SetControlValue(u"ServicesPipeTimeout", 300);
  ASSERT_TRUE(accounts::CreateUser(NewUser("unbound")).ok());
  ASSERT_TRUE(accounts::SetPassword("unbound", "right").ok());
  ASSERT_TRUE(accounts::CreateUser(NewUser("bound")).ok());
  ASSERT_TRUE(accounts::SetPassword("bound", "right").ok());
  ASSERT_TRUE(accounts::BindUid("bound", 41001).ok());
  struct Case {
    const char* label;
    std::string command;
    const char16_t* account;
    const char16_t* password;
    DWORD error;
  };
  const std::string svc = "\"" + TestService() + "\"";
  const Case cases[] = {
      {"no program", "\"Z:\\usr\\bin\\no-such-program\"", nullptr, nullptr, ERROR_FILE_NOT_FOUND},
      {"no folder", "\"Z:\\no\\such\\folder\\prog\"", nullptr, nullptr, ERROR_PATH_NOT_FOUND},
      {"no dispatcher in time", svc + " noconnect", nullptr, nullptr,
       ERROR_SERVICE_REQUEST_TIMEOUT},
      {"ends before connecting", svc + " quit", nullptr, nullptr, ERROR_PROCESS_ABORTED},
      {"account without a uid", svc, u".\\unbound", u"right", ERROR_SERVICE_LOGON_FAILED},
      {"wrong password", svc, u".\\bound", u"wrong", ERROR_SERVICE_LOGON_FAILED},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string name = "svc" + std::to_string(n++);
    Created created = Create(m.get(), name, c.command, nullptr, c.account, c.password);
    ASSERT_NE(created.handle, nullptr);
    EXPECT_EQ(StartError(created.handle), c.error);
    EXPECT_EQ(State(name), static_cast<DWORD>(SERVICE_STOPPED));
    if (auto launch = internal::ReadLaunch(name)) {
      // The program that did not connect in time was ended.
      EXPECT_TRUE(WaitForState(name, SERVICE_STOPPED));
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (internal::ProcessAlive(launch->pid, launch->start_time) &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(5));
      }
      EXPECT_FALSE(internal::ProcessAlive(launch->pid, launch->start_time));
    }
    CloseServiceHandle(created.handle);
  }

  // Disabled.
  Created disabled = Create(m.get(), "off", svc);
  ASSERT_NE(disabled.handle, nullptr);
  DWORD start = SERVICE_DISABLED;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, internal::ServiceKey("off").c_str(), 0, KEY_SET_VALUE,
                          &key),
            ERROR_SUCCESS);
  RegSetValueExW(key, u"Start", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&start), 4);
  RegCloseKey(key);
  EXPECT_EQ(StartError(disabled.handle), static_cast<DWORD>(ERROR_SERVICE_DISABLED));
  CloseServiceHandle(disabled.handle);

  // A program that ends after reporting running reads as stopped, aborted.
  SC_HANDLE exits = Install(m.get(), "exits", "exit");
  ASSERT_EQ(StartError(exits), 0u);
  ASSERT_TRUE(WaitForState("exits", SERVICE_STOPPED));
  EXPECT_EQ(CurrentRunState("exits")->win32_exit_code, static_cast<DWORD>(ERROR_PROCESS_ABORTED));
  CloseServiceHandle(exits);
}

TEST(ServiceTest, AnAdministratorsServiceRunsElevatedAsItsAccount) {
  TempMachine machine;
  Manager m;
  ASSERT_TRUE(accounts::CreateUser(NewUser("svcadmin")).ok());
  ASSERT_TRUE(accounts::SetPassword("svcadmin", "s3cret").ok());
  ASSERT_TRUE(accounts::BindUid("svcadmin", 41002).ok());
  auto user = accounts::FindUser("svcadmin");
  ASSERT_TRUE(accounts::AddMember("Administrators", user->sid).ok());
  SC_HANDLE service = Install(m.get(), "adm", "normal", u".\\svcadmin", u"s3cret");
  ASSERT_EQ(StartError(service), 0u);
  ASSERT_TRUE(WaitForState("adm", SERVICE_RUNNING));  // its own account wrote the record
  DWORD pid = CurrentRunState("adm")->pid;
  std::string status = ProcFile(pid, "status");
  EXPECT_NE(status.find("Uid:\t41002\t41002\t41002\t41002"), std::string::npos);
  auto egid = accounts::ElevationGid();
  ASSERT_TRUE(egid.ok());
  EXPECT_NE(status.find(std::to_string(*egid)), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(ServiceDir("adm").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 41002u);

  // Only root can give a process another account: an elevated administrator that is not root
  // gets the logon failure.
  SERVICE_STATUS status_now{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status_now));
  ASSERT_TRUE(WaitForState("adm", SERVICE_STOPPED));
  CloseServiceHandle(service);
  int rc = RunAsUid(41002,
                    [] {
                      SC_HANDLE mgr = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
                      SC_HANDLE svc = OpenServiceW(mgr, u"adm", SERVICE_START);
                      if (svc == nullptr) return 10;
                      if (StartServiceW(svc, 0, nullptr)) return 11;
                      return GetLastError() == ERROR_SERVICE_LOGON_FAILED ? 0 : 12;
                    },
                    {*egid});
  EXPECT_EQ(rc, 0);
}

TEST(ServiceTest, ControlServiceRefusesAsWindowsDoes) {
  TempMachine machine;
  Manager m;
  SetControlTimeoutForTesting(milliseconds(300));
  ASSERT_TRUE(AddServiceEntry(Entry("fake")).ok());
  SC_HANDLE service = OpenServiceW(m.get(), u"fake", SERVICE_ALL_ACCESS);
  ASSERT_NE(service, nullptr);
  const DWORD self = static_cast<DWORD>(getpid());
  SERVICE_STATUS status{};
  struct Case {
    const char* label;
    RunState record;
    DWORD control;
    DWORD error;
  };
  const Case cases[] = {
      {"not running", {SERVICE_STOPPED, 0, 0}, SERVICE_CONTROL_STOP, ERROR_SERVICE_NOT_ACTIVE},
      {"start pending",
       {SERVICE_START_PENDING, self, 0},
       SERVICE_CONTROL_STOP,
       ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {"stop pending",
       {SERVICE_STOP_PENDING, self, 0},
       SERVICE_CONTROL_INTERROGATE,
       ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {"stop not accepted",
       {SERVICE_RUNNING, self, SERVICE_ACCEPT_SHUTDOWN},
       SERVICE_CONTROL_STOP,
       ERROR_INVALID_SERVICE_CONTROL},
      {"shutdown is the manager's",
       {SERVICE_RUNNING, self, SERVICE_ACCEPT_SHUTDOWN},
       SERVICE_CONTROL_SHUTDOWN,
       ERROR_INVALID_PARAMETER},
      {"pause", {SERVICE_RUNNING, self, 7}, SERVICE_CONTROL_PAUSE, ERROR_INVALID_PARAMETER},
      {"user code", {SERVICE_RUNNING, self, 7}, 200, ERROR_INVALID_PARAMETER},
      {"no answer",
       {SERVICE_RUNNING, self, SERVICE_ACCEPT_STOP},
       SERVICE_CONTROL_STOP,
       ERROR_SERVICE_REQUEST_TIMEOUT},
  };
  // A dispatcher that takes the control and never answers.
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_TRUE(RecordRunState("fake", {SERVICE_STOPPED, 0, 0}).ok());
  std::string path = internal::ControlSocketPath("fake").string();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(RecordRunState("fake", c.record).ok());
    EXPECT_FALSE(ControlService(service, c.control, &status));
    EXPECT_EQ(GetLastError(), c.error);
  }
  close(listener);
  SetControlTimeoutForTesting(milliseconds(30000));
  CloseServiceHandle(service);
}

TEST(ServiceTest, TheDispatcherChecksWhoControls) {
  TempMachine machine;
  Manager m;
  SC_HANDLE service = Install(m.get(), "alpha", "normal");
  ASSERT_EQ(StartError(service), 0u);
  ASSERT_TRUE(WaitForState("alpha", SERVICE_RUNNING));
  // Anyone may interrogate, as the descriptor says; a stop straight at the socket from an
  // account without the right is refused by the dispatcher itself.
  int rc = RunAsUid(winsim::testing::kNobodyUid, [] {
    SERVICE_STATUS status{};
    if (SendControl("alpha", SERVICE_CONTROL_INTERROGATE, &status) != ERROR_SUCCESS) return 10;
    if (status.dwCurrentState != SERVICE_RUNNING) return 11;
    if (SendControl("alpha", SERVICE_CONTROL_STOP, &status) != ERROR_ACCESS_DENIED) return 12;
    if (SendControl("alpha", SERVICE_CONTROL_SHUTDOWN, &status) != ERROR_ACCESS_DENIED) return 13;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(State("alpha"), static_cast<DWORD>(SERVICE_RUNNING));
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(WaitForState("alpha", SERVICE_STOPPED));
  CloseServiceHandle(service);
}

TEST(ServiceTest, ShutdownStopsWhatAcceptsItAndWaitsTheKillTime) {
  TempMachine machine;
  Manager m;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control", 0, nullptr,
                            0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  std::u16string wait = u"300";  // REG_SZ, as Windows keeps it
  RegSetValueExW(key, u"WaitToKillServiceTimeout", 0, REG_SZ,
                 reinterpret_cast<const BYTE*>(wait.c_str()),
                 static_cast<DWORD>((wait.size() + 1) * 2));
  RegCloseKey(key);
  SC_HANDLE normal = Install(m.get(), "normal", "normal");
  SC_HANDLE stubborn = Install(m.get(), "stubborn", "stubborn");
  ASSERT_EQ(StartError(normal), 0u);
  ASSERT_EQ(StartError(stubborn), 0u);
  ASSERT_TRUE(WaitForState("normal", SERVICE_RUNNING));
  ASSERT_TRUE(WaitForState("stubborn", SERVICE_RUNNING));
  auto lines = ShutdownServices();
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  EXPECT_NE(all.find("normal: STOPPED"), std::string::npos) << all;
  EXPECT_NE(all.find("stubborn: still STOP_PENDING after 300 ms"), std::string::npos) << all;
  EXPECT_EQ(State("normal"), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(tool::ScCommand({"shutdown"}), 0);
  CloseServiceHandle(normal);
  CloseServiceHandle(stubborn);
}

TEST(ServiceTest, FixtureEndsServicesLeftRunning) {
  DWORD pid = 0;
  uint64_t start_time = 0;
  {
    TempMachine machine;
    Manager m;
    SC_HANDLE service = Install(m.get(), "left", "stubborn");
    ASSERT_EQ(StartError(service), 0u);
    ASSERT_TRUE(WaitForState("left", SERVICE_RUNNING));
    auto launch = internal::ReadLaunch("left");
    ASSERT_TRUE(launch.has_value());
    pid = launch->pid;
    start_time = launch->start_time;
    CloseServiceHandle(service);
  }
  EXPECT_FALSE(internal::ProcessAlive(pid, start_time));
}

// The dispatcher's side in this process: a start channel made here stands for the manager's.
TEST(ServiceTest, DispatcherNeedsItsStartChannelAndChecksStatuses) {
  TempMachine machine;
  ASSERT_TRUE(AddServiceEntry(Entry("inproc")).ok());
  ASSERT_TRUE(internal::PrepareServiceDir("inproc", 0).ok());
  // From a console (no descriptor 3): 1063.
  int console = winsim::testing::RunInChild([] {
    close(3);
    SERVICE_TABLE_ENTRYW table[] = {{nullptr, [](DWORD, LPWSTR*) {}}, {nullptr, nullptr}};
    if (StartServiceCtrlDispatcherW(table)) return 1;
    return GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT ? 0 : 2;
  });
  EXPECT_EQ(console, 0);
  EXPECT_EQ(RegisterServiceCtrlHandlerExW(
                u"inproc", [](DWORD, DWORD, LPVOID, LPVOID) -> DWORD { return 0; }, nullptr),
            nullptr);

  int rc = winsim::testing::RunInChild([] {
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, channel) != 0) return 10;
    std::string message = internal::StartMessage({"inproc", "first-arg"});
    if (write(channel[0], message.data(), message.size()) != static_cast<ssize_t>(message.size()))
      return 11;
    dup2(channel[1], 3);
    static int result = 0;
    SERVICE_TABLE_ENTRYW table[] = {
        {nullptr,
         [](DWORD argc, LPWSTR* argv) {
           auto handle = RegisterServiceCtrlHandlerExW(
               u"inproc", [](DWORD, DWORD, LPVOID, LPVOID) -> DWORD { return 0; }, nullptr);
           if (handle == nullptr || argc != 2 || core::Utf16ZToUtf8(argv[1]) != "first-arg") {
             result = 20;
           }
           SERVICE_STATUS bad{SERVICE_WIN32_OWN_PROCESS, 9, 0, 0, 0, 0, 0};
           if (SetServiceStatus(handle, &bad) || GetLastError() != ERROR_INVALID_DATA) result = 21;
           if (SetServiceStatus(nullptr, &bad) || GetLastError() != ERROR_INVALID_HANDLE)
             result = 22;
           SERVICE_STATUS stopped{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
           if (!SetServiceStatus(handle, &stopped)) result = 23;
         }},
        {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) return 12;
    char taken = 0;
    if (read(channel[0], &taken, 1) != 1 || taken != 'S') return 13;
    return result;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(State("inproc"), static_cast<DWORD>(SERVICE_STOPPED));
}

TEST(ServiceTest, ModuleFileNameIsTheProgramOnDriveZ) {
  TempMachine machine;
  WCHAR path[4096];
  DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  ASSERT_GT(n, 3u);
  std::string windows = core::Utf16ZToUtf8(path);
  EXPECT_EQ(windows.rfind("Z:\\", 0), 0u) << windows;
  EXPECT_EQ(MapWindowsPath(windows), std::filesystem::read_symlink("/proc/self/exe"));
  WCHAR small[5];
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(core::Utf16ZToUtf8(small), windows.substr(0, 4));
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(1), path, 4096), 0u);
  EXPECT_EQ(MapWindowsPath("z:/usr/BIN"), "/usr/bin");
}

}  // namespace
}  // namespace winsim::scm
