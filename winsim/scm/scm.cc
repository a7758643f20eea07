// The service control manager's query calls over the registry's service table and the running
// states that service dispatchers record under <root>/scm. Rights come from Windows' default
// descriptors of the manager and of a service, checked against the caller's token.
#include "winsim/scm/scm.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/format.h"
#include "core/utf.h"
#include "winsim/core/handles.h"
#include "winsim/core/kernel.h"
#include "winsim/core/machine.h"
#include "winsim/registry/api.h"
#include "winsim/security/security.h"

namespace winsim::scm {
namespace {

// Windows' default descriptors: every signed-in account may connect to the manager and query a
// service; starting, stopping, changing and deleting are for administrators and the system.
constexpr char kManagerSddl[] =
    "D:(A;;CC;;;AU)(A;;CCLCRPRC;;;IU)(A;;CCLCRPRC;;;SU)(A;;CCLCRPWPRC;;;SY)(A;;KA;;;BA)";
constexpr char kServiceSddl[] =
    "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)"
    "(A;;CCLCSWLOCRRC;;;IU)(A;;CCLCSWLOCRRC;;;SU)";

constexpr GenericMappingTable kManagerMapping = {
    STANDARD_RIGHTS_READ | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS,
    STANDARD_RIGHTS_WRITE | SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG,
    STANDARD_RIGHTS_EXECUTE | SC_MANAGER_CONNECT | SC_MANAGER_LOCK, SC_MANAGER_ALL_ACCESS};
constexpr GenericMappingTable kServiceMapping = {
    STANDARD_RIGHTS_READ | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
        SERVICE_ENUMERATE_DEPENDENTS,
    STANDARD_RIGHTS_WRITE | SERVICE_CHANGE_CONFIG,
    STANDARD_RIGHTS_EXECUTE | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
        SERVICE_USER_DEFINED_CONTROL,
    SERVICE_ALL_ACCESS};

class ManagerObject : public Object {
 public:
  explicit ManagerObject(ACCESS_MASK granted) : granted_(granted) {}
  ACCESS_MASK granted() const { return granted_; }

 private:
  ACCESS_MASK granted_;
};

class ServiceObject : public Object {
 public:
  ServiceObject(std::string name, DWORD type, ACCESS_MASK granted)
      : name_(std::move(name)), type_(type), granted_(granted) {}
  const std::string& name() const { return name_; }
  DWORD type() const { return type_; }
  ACCESS_MASK granted() const { return granted_; }

 private:
  std::string name_;
  DWORD type_;
  ACCESS_MASK granted_;
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::u16string ServiceKey(std::string_view name) {
  return std::u16string(kServicesKey) + u"\\" + core::Utf8ToUtf16(name);
}

// The service's "Type" value: a key without one is not a service (Windows skips it too).
std::optional<DWORD> ServiceType(std::string_view name) {
  std::u16string key = ServiceKey(name);
  DWORD type = 0;
  DWORD bytes = sizeof(type);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), u"Type", RRF_RT_REG_DWORD, nullptr, &type,
                   &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return type;
}

bool ProcessAlive(DWORD pid) {
  if (pid == 0) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::filesystem::path StateFile(std::string_view name) { return StateDir() / Lower(name); }

bool Fail(DWORD code) {
  SetLastError(code);
  return false;
}

}  // namespace

std::filesystem::path StateDir() { return RootPath() / "scm"; }

bool IsValidServiceName(std::string_view name) {
  if (name.empty()) return false;
  if (core::Utf8ToUtf16(name).size() > 256) return false;
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos;
}

const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "STOPPED";
    case SERVICE_START_PENDING:
      return "START_PENDING";
    case SERVICE_STOP_PENDING:
      return "STOP_PENDING";
    case SERVICE_RUNNING:
      return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
      return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
      return "PAUSE_PENDING";
    case SERVICE_PAUSED:
      return "PAUSED";
  }
  return "UNKNOWN";
}

core::Status AddServiceEntry(const ServiceEntry& entry) {
  if (!IsValidServiceName(entry.name)) {
    return core::Errorf("invalid service name %s", entry.name).WithWindowsCode(ERROR_INVALID_NAME);
  }
  std::u16string key_name = ServiceKey(entry.name);
  HKEY key = nullptr;
  LSTATUS st = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_name.c_str(), 0, nullptr,
                               REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
  if (st != ERROR_SUCCESS) {
    return core::Errorf("cannot create the service key of %s", entry.name).WithWindowsCode(st);
  }
  auto set_text = [&](const char16_t* value, DWORD type, const std::string& text) {
    std::u16string wide = core::Utf8ToUtf16(text);
    return RegSetValueExW(key, value, 0, type, reinterpret_cast<const BYTE*>(wide.c_str()),
                          static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t)));
  };
  auto set_dword = [&](const char16_t* value, DWORD data) {
    return RegSetValueExW(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                          sizeof(data));
  };
  for (LSTATUS s : {set_text(u"ImagePath", REG_EXPAND_SZ, entry.image_path),
                    set_text(u"DisplayName", REG_SZ, entry.display_name),
                    set_text(u"ObjectName", REG_SZ, entry.object_name),
                    entry.description.empty() ? static_cast<LSTATUS>(ERROR_SUCCESS)
                                              : set_text(u"Description", REG_SZ, entry.description),
                    set_dword(u"ErrorControl", entry.error_control),
                    set_dword(u"Start", entry.start), set_dword(u"Type", entry.type)}) {
    if (s != ERROR_SUCCESS && st == ERROR_SUCCESS) st = s;
  }
  RegCloseKey(key);
  if (st != ERROR_SUCCESS) {
    return core::Errorf("cannot write the service entry of %s", entry.name).WithWindowsCode(st);
  }
  return core::Ok();
}

core::Status RecordRunState(std::string_view name, const RunState& state) {
  if (!IsValidServiceName(name)) {
    return core::Errorf("invalid service name %s", name).WithWindowsCode(ERROR_INVALID_NAME);
  }
  if (!TokenIsAdministrator(*CallerToken())) {
    return core::Errorf("recording the state of %s needs an administrator", name)
        .WithWindowsCode(ERROR_ACCESS_DENIED);
  }
  std::error_code ec;
  std::filesystem::create_directories(StateDir(), ec);
  if (ec) return core::Errorf("cannot make %s: %s", StateDir().string(), ec.message());
  std::filesystem::permissions(StateDir(), std::filesystem::perms(0755), ec);
  // Written beside and renamed over, so a reader never sees half a record.
  std::filesystem::path file = StateFile(name);
  std::filesystem::path temp = file;
  temp += core::Format(".%d.tmp", getpid());
  {
    std::ofstream out(temp, std::ios::trunc);
    out << state.state << ' ' << state.pid << ' ' << state.controls_accepted << ' '
        << state.win32_exit_code << ' ' << state.service_exit_code << ' ' << state.check_point
        << ' ' << state.wait_hint << '\n';
    if (!out.flush()) return core::Errorf("cannot write %s", temp.string());
  }
  std::filesystem::permissions(temp, std::filesystem::perms(0644), ec);
  std::filesystem::rename(temp, file, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return core::Errorf("cannot record the state of %s", name);
  }
  return core::Ok();
}

std::optional<RunState> CurrentRunState(std::string_view name) {
  if (!IsValidServiceName(name)) return std::nullopt;
  std::ifstream in(StateFile(name));
  if (!in) return std::nullopt;
  RunState s;
  if (!(in >> s.state >> s.pid >> s.controls_accepted >> s.win32_exit_code >> s.service_exit_code >>
        s.check_point >> s.wait_hint)) {
    return std::nullopt;
  }
  if (s.state != SERVICE_STOPPED && !ProcessAlive(s.pid)) {
    s = RunState{};
    s.win32_exit_code = ERROR_PROCESS_ABORTED;
  }
  if (s.state == SERVICE_STOPPED) {
    s.pid = 0;
    s.controls_accepted = 0;
    s.check_point = 0;
    s.wait_hint = 0;
  }
  return s;
}

}  // namespace winsim::scm

using winsim::scm::ManagerObject;
using winsim::scm::ServiceObject;

extern "C" {

SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR machine_name, LPCWSTR database_name, DWORD desired_access) {
  if (machine_name != nullptr && machine_name[0] != 0) {
    // Other computers' managers are out of reach of the stand-in.
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  if (database_name != nullptr &&
      winsim::scm::Lower(core::Utf16ZToUtf8(database_name)) !=
          winsim::scm::Lower(core::Utf16ZToUtf8(SERVICES_ACTIVE_DATABASEW))) {
    SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
    return nullptr;
  }
  // Connecting is implied by every open.
  ACCESS_MASK granted = 0;
  if (!winsim::AccessCheckSddl(*winsim::CallerToken(), winsim::scm::kManagerSddl,
                               desired_access | SC_MANAGER_CONNECT, winsim::scm::kManagerMapping,
                               &granted)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  HANDLE handle = winsim::InsertHandle(std::make_shared<ManagerObject>(granted));
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<SC_HANDLE>(handle);
}

SC_HANDLE WINAPI OpenServiceW(SC_HANDLE manager, LPCWSTR service_name, DWORD desired_access) {
  auto scm = winsim::LookupHandleAs<ManagerObject>(reinterpret_cast<HANDLE>(manager));
  if (!scm) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (service_name == nullptr) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return nullptr;
  }
  std::string name = core::Utf16ZToUtf8(service_name);
  if (!winsim::scm::IsValidServiceName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  std::optional<DWORD> type = winsim::scm::ServiceType(name);
  if (!type) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  ACCESS_MASK granted = 0;
  if (!winsim::AccessCheckSddl(*winsim::CallerToken(), winsim::scm::kServiceSddl, desired_access,
                               winsim::scm::kServiceMapping, &granted)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  HANDLE handle =
      winsim::InsertHandle(std::make_shared<ServiceObject>(std::move(name), *type, granted));
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<SC_HANDLE>(handle);
}

BOOL WINAPI QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE info_level, LPBYTE buffer,
                                 DWORD buffer_size, LPDWORD bytes_needed) {
  auto svc = winsim::LookupHandleAs<ServiceObject>(reinterpret_cast<HANDLE>(service));
  if (!svc) return winsim::scm::Fail(ERROR_INVALID_HANDLE);
  if (info_level != SC_STATUS_PROCESS_INFO) return winsim::scm::Fail(ERROR_INVALID_LEVEL);
  if ((svc->granted() & SERVICE_QUERY_STATUS) == 0) return winsim::scm::Fail(ERROR_ACCESS_DENIED);
  if (bytes_needed == nullptr) return winsim::scm::Fail(ERROR_INVALID_ADDRESS);
  *bytes_needed = sizeof(SERVICE_STATUS_PROCESS);
  if (buffer == nullptr || buffer_size < sizeof(SERVICE_STATUS_PROCESS)) {
    return winsim::scm::Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  SERVICE_STATUS_PROCESS status{};
  status.dwServiceType = svc->type();
  status.dwCurrentState = SERVICE_STOPPED;
  status.dwWin32ExitCode = ERROR_SERVICE_NEVER_STARTED;
  if (auto run = winsim::scm::CurrentRunState(svc->name())) {
    status.dwCurrentState = run->state;
    status.dwControlsAccepted = run->controls_accepted;
    status.dwWin32ExitCode = run->win32_exit_code;
    status.dwServiceSpecificExitCode = run->service_exit_code;
    status.dwCheckPoint = run->check_point;
    status.dwWaitHint = run->wait_hint;
    status.dwProcessId = run->pid;
  }
  std::memcpy(buffer, &status, sizeof(status));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE handle) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  if (!winsim::LookupHandleAs<ManagerObject>(h) && !winsim::LookupHandleAs<ServiceObject>(h)) {
    return winsim::scm::Fail(ERROR_INVALID_HANDLE);
  }
  winsim::RemoveHandle(h);
  return TRUE;
}

}  // extern "C"
