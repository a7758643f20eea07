#include "agent/service/control.h"

#include <thread>

#include "cli/service_status.h"
#include "core/format.h"
#include "core/utf.h"
#include "platform/auditing/auditing.h"
#include "platform/brand/brand.h"
#include "platform/win32.h"
#include "platform/winapi/winapi.h"

namespace agent::service {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr auto kDefaultKillTimeout = std::chrono::milliseconds(20000);
constexpr auto kKillTimeoutMargin = std::chrono::milliseconds(100);

const core::Error ErrNotInstalled = core::Error::Sentinel("the service is not installed");

core::Error WindowsError(DWORD code) {
  auto text = winapi::GetErrorMessage(code);
  return core::Error::Windows(code, text.ok() ? *text : core::Format("Windows error %d", code));
}

core::Error LastError() { return WindowsError(GetLastError()); }

WString Wide(std::string_view s) { return core::Utf8ToUtf16(s); }

class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE h = nullptr) : h_(h) {}
  ~ScHandle() {
    if (h_ != nullptr) CloseServiceHandle(h_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE get() const { return h_; }

 private:
  SC_HANDLE h_;
};

core::Result<std::unique_ptr<ScHandle>> OpenManager() {
  auto manager =
      std::make_unique<ScHandle>(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (manager->get() == nullptr) return LastError();
  return manager;
}

// The service opened with every right; the not-installed error when there is none.
core::Result<std::unique_ptr<ScHandle>> OpenOwnService(const ScHandle& manager,
                                                       const std::string& name) {
  WString wide = Wide(name);
  auto service =
      std::make_unique<ScHandle>(OpenServiceW(manager.get(), wide.c_str(), SERVICE_ALL_ACCESS));
  if (service->get() == nullptr) {
    DWORD code = GetLastError();
    if (code == ERROR_SERVICE_DOES_NOT_EXIST) {
      return ErrNotInstalled.WithText(WindowsError(code).text()).WithWindowsCode(code);
    }
    return WindowsError(code);
  }
  return service;
}

core::Result<DWORD> CurrentState(const ScHandle& service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                            reinterpret_cast<LPBYTE>(&status), sizeof(status), &needed)) {
    return LastError();
  }
  return status.dwCurrentState;
}

// Stopped, stop-pending and the pause states all count as not running.
bool CountsAsStopped(DWORD state) {
  return state == SERVICE_STOPPED || state == SERVICE_STOP_PENDING || state == SERVICE_PAUSED ||
         state == SERVICE_PAUSE_PENDING || state == SERVICE_CONTINUE_PENDING;
}

// Sends the stop and waits for the service to report stopped.
core::Status StopAndWait(const ScHandle& service, const std::string& name) {
  SERVICE_STATUS status{};
  if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) return LastError();
  const auto wait = StopWait();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    ASSIGN_OR_RETURN(DWORD state, CurrentState(service));
    if (state == SERVICE_STOPPED) return core::Ok();
    if (std::chrono::steady_clock::now() >= deadline) {
      // Still running: the callers must not take this for a stop.
      return core::Errorf("service %s did not stop within %v", name,
                          std::chrono::duration_cast<std::chrono::nanoseconds>(wait));
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

constexpr WCHAR kEventSourcesKey[] =
    WSTR("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\");
constexpr WCHAR kEventMessageFile[] = WSTR("%SystemRoot%\\System32\\EventCreate.exe");

const core::Error ErrSourceExists = core::Error::Sentinel("the event source already exists");

// The event-log source named after the service, for error, warning and information events.
core::Status SetupEventLogSource(const std::string& name) {
  WString key_name = WString(kEventSourcesKey) + Wide(name);
  HKEY key = nullptr;
  DWORD disposition = 0;
  LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_name.c_str(), 0, nullptr,
                               REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, &disposition);
  if (rc != ERROR_SUCCESS) return WindowsError(static_cast<DWORD>(rc));
  if (disposition == REG_OPENED_EXISTING_KEY) {
    RegCloseKey(key);
    return ErrSourceExists;
  }
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  const DWORD one = 1;
  rc = RegSetValueExW(key, WSTR("EventMessageFile"), 0, REG_EXPAND_SZ,
                      reinterpret_cast<const BYTE*>(kEventMessageFile), sizeof(kEventMessageFile));
  if (rc == ERROR_SUCCESS) {
    rc = RegSetValueExW(key, WSTR("TypesSupported"), 0, REG_DWORD,
                        reinterpret_cast<const BYTE*>(&types), sizeof(types));
  }
  if (rc == ERROR_SUCCESS) {
    rc = RegSetValueExW(key, WSTR("CustomSource"), 0, REG_DWORD,
                        reinterpret_cast<const BYTE*>(&one), sizeof(one));
  }
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return WindowsError(static_cast<DWORD>(rc));
  return core::Ok();
}

core::Status RemoveEventLogSource(const std::string& name) {
  WString key_name = WString(kEventSourcesKey) + Wide(name);
  LSTATUS rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, key_name.c_str());
  if (rc != ERROR_SUCCESS) return WindowsError(static_cast<DWORD>(rc));
  return core::Ok();
}

core::Status CreateOwnService(const ScHandle& manager, const ServiceConfig& config) {
  WString name = Wide(config.name);
  WString display = Wide(config.display_name);
  WString command = Wide("\"" + config.program + "\"");
  WString user = Wide(config.username);
  WString password = Wide(config.password);
  ScHandle service(CreateServiceW(manager.get(), name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                  SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                                  config.username.empty() ? nullptr : user.c_str(),
                                  config.password.empty() ? nullptr : password.c_str()));
  if (service.get() == nullptr) {
    DWORD code = GetLastError();
    if (code == ERROR_SERVICE_EXISTS) return core::Errorf("service %s already exists", config.name);
    return WindowsError(code);
  }
  SERVICE_DESCRIPTIONW description{display.data()};
  if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description)) {
    core::Error err = LastError();
    DeleteService(service.get());
    return err;
  }
  auto source = SetupEventLogSource(config.name);
  if (!source.ok() && !source.error().Is(ErrSourceExists)) {
    DeleteService(service.get());
    return core::Errorf("SetupEventLogSource() failed: %s", source.error().text());
  }
  return core::Ok();
}

}  // namespace

bool IsNotInstalled(const core::Error& err) { return err.Is(ErrNotInstalled); }

std::chrono::milliseconds StopWait() {
  constexpr WCHAR kControlKey[] = WSTR("SYSTEM\\CurrentControlSet\\Control");
  constexpr WCHAR kValue[] = WSTR("WaitToKillServiceTimeout");
  auto timeout = kDefaultKillTimeout;
  DWORD number = 0;
  DWORD bytes = sizeof(number);
  WCHAR text[32] = {};
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kControlKey, kValue, RRF_RT_REG_DWORD, nullptr, &number,
                   &bytes) == ERROR_SUCCESS) {
    timeout = std::chrono::milliseconds(number);
  } else if (bytes = sizeof(text);
             RegGetValueW(HKEY_LOCAL_MACHINE, kControlKey, kValue, RRF_RT_REG_SZ, nullptr, text,
                          &bytes) == ERROR_SUCCESS) {
    std::string digits = core::Utf16ZToUtf8(text);
    if (!digits.empty() && digits.size() <= 9 &&
        digits.find_first_not_of("0123456789") == std::string::npos) {
      timeout = std::chrono::milliseconds(std::stoul(digits));
    }
  }
  return timeout + kKillTimeoutMargin;
}

core::Result<ServiceConfig> BuildConfig(std::string username, std::string password) {
  ServiceConfig config;
  config.name = cli::OstrelServiceName();
  config.display_name =
      std::string(brand::COMPANY) + (brand::IsQuessardAgent() ? " Nimbrel" : " Client");
  WCHAR path[4096];
  DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  if (n == 0 || n >= 4096)
    return core::Errorf("cannot tell the program's own path: %v", LastError());
  config.program = core::Utf16ZToUtf8(path);
  config.username = std::move(username);
  config.password = std::move(password);
  return config;
}

core::Status Install(const ServiceConfig& config) {
  core::Status st = [&]() -> core::Status {
    ASSIGN_OR_RETURN(auto manager, OpenManager());
    auto existing = OpenOwnService(*manager, config.name);
    if (!existing.ok() && !IsNotInstalled(existing.error())) return existing.error();
    // Installed or not, the install is made; over an installed service it fails.
    return CreateOwnService(*manager, config);
  }();
  auditing::Install();
  return st;
}

core::Status Uninstall(const ServiceConfig& config) {
  ASSIGN_OR_RETURN(auto manager, OpenManager());
  ASSIGN_OR_RETURN(auto service, OpenOwnService(*manager, config.name));
  ASSIGN_OR_RETURN(DWORD state, CurrentState(*service));
  if (!CountsAsStopped(state)) RETURN_IF_ERROR(StopAndWait(*service, config.name));
  core::Status deleted = core::Ok();
  if (!DeleteService(service->get())) deleted = LastError();
  core::Status st = deleted;
  if (deleted.ok()) {
    if (auto removed = RemoveEventLogSource(config.name); !removed.ok()) {
      st = core::Errorf("RemoveEventLogSource() failed: %s", removed.error().text());
    }
  }
  auditing::UnInstall();
  return st;
}

core::Status Start(const ServiceConfig& config) {
  ASSIGN_OR_RETURN(auto manager, OpenManager());
  ASSIGN_OR_RETURN(auto service, OpenOwnService(*manager, config.name));
  ASSIGN_OR_RETURN(DWORD state, CurrentState(*service));
  if (state == SERVICE_RUNNING || state == SERVICE_START_PENDING) return core::Ok();
  if (!StartServiceW(service->get(), 0, nullptr)) return LastError();
  return core::Ok();
}

core::Status Stop(const ServiceConfig& config) {
  ASSIGN_OR_RETURN(auto manager, OpenManager());
  ASSIGN_OR_RETURN(auto service, OpenOwnService(*manager, config.name));
  ASSIGN_OR_RETURN(DWORD state, CurrentState(*service));
  if (CountsAsStopped(state)) return core::Ok();
  return StopAndWait(*service, config.name);
}

}  // namespace agent::service
