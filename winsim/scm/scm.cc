// The service control manager's query calls over the registry's service table and the running
// states that service dispatchers record under <root>/scm, and what the other calls share.
// Rights come from Windows' default descriptors of the manager and of a service, checked against
// the caller's token.
#include "winsim/scm/scm.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/format.h"
#include "core/utf.h"
#include "winsim/core/handles.h"
#include "winsim/core/kernel.h"
#include "winsim/core/machine.h"
#include "winsim/registry/api.h"
#include "winsim/scm/internal.h"
#include "winsim/security/security.h"

namespace winsim::scm {
namespace internal {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

std::u16string ServiceKey(std::string_view name) {
  return std::u16string(kServicesKey) + u"\\" + core::Utf8ToUtf16(name);
}

std::optional<DWORD> ServiceDword(std::string_view name, const char16_t* value) {
  std::u16string key = ServiceKey(name);
  DWORD data = 0;
  DWORD bytes = sizeof(data);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_DWORD, nullptr, &data,
                   &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return data;
}

std::optional<DWORD> ServiceType(std::string_view name) { return ServiceDword(name, u"Type"); }

std::optional<std::string> ServiceText(std::string_view name, const char16_t* value) {
  std::u16string key = ServiceKey(name);
  DWORD bytes = 0;
  const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, flags, nullptr, nullptr, &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::u16string text(bytes / sizeof(char16_t) + 1, u'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(char16_t));
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, flags, nullptr, text.data(), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return core::Utf16ZToUtf8(text.c_str());
}

std::vector<std::string> ServiceNames() {
  std::vector<std::string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return names;
  }
  for (DWORD i = 0;; ++i) {
    char16_t name[512];
    DWORD chars = 512;
    if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      break;
    }
    names.push_back(core::Utf16ZToUtf8(name));
  }
  RegCloseKey(key);
  return names;
}

std::optional<DWORD> ControlValue(const char16_t* value) {
  constexpr char16_t kControlKey[] = u"SYSTEM\\CurrentControlSet\\Control";
  DWORD data = 0;
  DWORD bytes = sizeof(data);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kControlKey, value, RRF_RT_REG_DWORD, nullptr, &data,
                   &bytes) == ERROR_SUCCESS) {
    return data;
  }
  char16_t text[32] = {};
  bytes = sizeof(text);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kControlKey, value, RRF_RT_REG_SZ, nullptr, text, &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::string digits = core::Utf16ZToUtf8(text);
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return static_cast<DWORD>(std::stoul(digits));
}

bool ProcessAlive(DWORD pid, uint64_t start_time) {
  if (pid == 0) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  // The program's name may hold blanks and parentheses: the fields start after the last ")".
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  std::vector<std::string> rest;
  while (fields >> field && rest.size() < 20) rest.push_back(field);
  // rest[0] is the state (field 3), rest[19] the start time (field 22).
  if (rest.size() < 20 || rest[0] == "Z" || rest[0] == "X") return false;
  return start_time == 0 || std::stoull(rest[19]) == start_time;
}

std::filesystem::path StateFile(std::string_view name) { return ServiceDir(name) / "state"; }
std::filesystem::path LaunchFile(std::string_view name) { return ServiceDir(name) / "launch"; }
std::filesystem::path ControlSocketPath(std::string_view name) {
  return ServiceDir(name) / "control";
}
std::filesystem::path SecretFile(std::string_view name) { return StateDir() / "lsa" / Lower(name); }

bool ReadExactly(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

namespace {

// Makes `dir` a folder owned by `owner` with `mode`, never following a link planted there.
core::Status OwnDir(const std::filesystem::path& dir, uid_t owner, mode_t mode) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return core::Errorf("cannot make %s: %s", dir.string(), std::strerror(errno));
  }
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return core::Errorf("cannot open %s: %s", dir.string(), std::strerror(errno));
  bool ok =
      fchown(fd, owner, owner == 0 ? 0 : static_cast<gid_t>(-1)) == 0 && fchmod(fd, mode) == 0;
  int saved = errno;
  close(fd);
  if (!ok) return core::Errorf("cannot protect %s: %s", dir.string(), std::strerror(saved));
  return core::Ok();
}

// Writes `text` to `file` through a private temporary file renamed over it, so that a reader
// never sees half of it and no link is followed.
core::Status WriteFileAtomically(const std::filesystem::path& file, const std::string& text,
                                 mode_t mode) {
  std::filesystem::path temp = file;
  static std::atomic<uint64_t> serial{0};
  temp += core::Format(".%d.%d.tmp", getpid(), serial.fetch_add(1));
  unlink(temp.c_str());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return core::Errorf("cannot write %s: %s", temp.string(), std::strerror(errno));
  bool ok = fchmod(fd, mode) == 0 &&
            write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), file.c_str()) != 0) {
    unlink(temp.c_str());
    return core::Errorf("cannot write %s", file.string());
  }
  return core::Ok();
}

std::optional<std::string> ReadSmallFile(const std::filesystem::path& file) {
  int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(4096, '\0');
  ssize_t n = read(fd, text.data(), text.size());
  close(fd);
  if (n < 0) return std::nullopt;
  text.resize(static_cast<size_t>(n));
  return text;
}

}  // namespace

core::Status PrepareServiceDir(std::string_view name, uid_t owner) {
  RETURN_IF_ERROR(OwnDir(StateDir(), 0, 0755));
  return OwnDir(ServiceDir(name), owner, 0755);
}

core::Status WriteLaunch(std::string_view name, const Launch& launch) {
  return WriteFileAtomically(LaunchFile(name),
                             core::Format("%d %d\n", launch.pid, launch.start_time), 0644);
}

std::optional<Launch> ReadLaunch(std::string_view name) {
  auto text = ReadSmallFile(LaunchFile(name));
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  Launch launch;
  if (!(in >> launch.pid >> launch.start_time)) return std::nullopt;
  return launch;
}

core::Status StorePassword(std::string_view name, std::string_view password) {
  RETURN_IF_ERROR(OwnDir(StateDir(), 0, 0755));
  RETURN_IF_ERROR(OwnDir(StateDir() / "lsa", 0, 0700));
  return WriteFileAtomically(SecretFile(name), std::string(password), 0600);
}

std::optional<std::string> StoredPassword(std::string_view name) {
  return ReadSmallFile(SecretFile(name));
}

void RemoveService(std::string_view name) {
  std::u16string key = ServiceKey(name);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
  std::error_code ec;
  std::filesystem::remove_all(ServiceDir(name), ec);
  std::filesystem::remove(SecretFile(name), ec);
}

bool ReapIfDeleted(std::string_view name) {
  if (!ServiceType(name)) return true;
  if (ServiceDword(name, u"DeleteFlag").value_or(0) == 0) return false;
  auto run = CurrentRunState(name);
  if (run && run->state != SERVICE_STOPPED) return false;
  RemoveService(name);
  // A caller without the right to remove it still finds the service gone.
  return true;
}

}  // namespace internal

using namespace internal;

std::filesystem::path StateDir() { return RootPath() / "scm"; }
std::filesystem::path ServiceDir(std::string_view name) { return StateDir() / Lower(name); }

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

uint64_t ProcessStartTime(DWORD pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (pid == 0 || !std::getline(in, stat)) return 0;
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return std::stoull(field);
  }
  return 0;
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
  auto token = CallerToken();
  bool admin = TokenIsAdministrator(*token);
  struct stat st {};
  bool own = lstat(ServiceDir(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
             st.st_uid == TokenUid(*token) && st.st_uid == geteuid();
  if (!admin && !own) {
    return core::Errorf("recording the state of %s needs an administrator or its account", name)
        .WithWindowsCode(ERROR_ACCESS_DENIED);
  }
  if (!own) {
    if (geteuid() != 0) {
      return core::Errorf("the folder of %s belongs to another account", name)
          .WithWindowsCode(ERROR_ACCESS_DENIED);
    }
    // An administrator's record of a service that never ran: the folder is root's.
    if (lstat(ServiceDir(name).c_str(), &st) != 0) RETURN_IF_ERROR(PrepareServiceDir(name, 0));
  }
  return WriteFileAtomically(
      StateFile(name),
      core::Format("%d %d %d %d %d %d %d %d\n", state.state, state.pid, state.controls_accepted,
                   state.win32_exit_code, state.service_exit_code, state.check_point,
                   state.wait_hint, state.start_time),
      0644);
}

std::optional<RunState> CurrentRunState(std::string_view name) {
  if (!IsValidServiceName(name)) return std::nullopt;
  auto text = ReadSmallFile(StateFile(name));
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  RunState s;
  if (!(in >> s.state >> s.pid >> s.controls_accepted >> s.win32_exit_code >> s.service_exit_code >>
        s.check_point >> s.wait_hint)) {
    return std::nullopt;
  }
  if (!(in >> s.start_time)) s.start_time = 0;
  if (s.state != SERVICE_STOPPED && !ProcessAlive(s.pid, s.start_time)) {
    s = RunState{};
    s.win32_exit_code = ERROR_PROCESS_ABORTED;
  }
  if (s.state == SERVICE_STOPPED) {
    s.pid = 0;
    s.controls_accepted = 0;
    s.check_point = 0;
    s.wait_hint = 0;
    s.start_time = 0;
  }
  return s;
}

std::vector<std::string> RecordedServices() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(StateDir(), ec)) {
    std::string name = entry.path().filename().string();
    if (name != "lsa" && entry.is_directory(ec) && !entry.is_symlink(ec)) names.push_back(name);
  }
  return names;
}

void EndServicesLeftRunning() {
  for (const std::string& name : RecordedServices()) {
    auto launch = ReadLaunch(name);
    if (!launch || launch->pid == static_cast<DWORD>(getpid()) ||
        !ProcessAlive(launch->pid, launch->start_time)) {
      continue;
    }
    kill(static_cast<pid_t>(launch->pid), SIGKILL);
    // Not our child (the manager starts services detached): init reaps it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ProcessAlive(launch->pid, launch->start_time) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

}  // namespace winsim::scm

using winsim::scm::internal::ManagerObject;
using winsim::scm::internal::ServiceObject;

extern "C" {

SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR machine_name, LPCWSTR database_name, DWORD desired_access) {
  if (machine_name != nullptr && machine_name[0] != 0) {
    // Other computers' managers are out of reach of the stand-in.
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  if (database_name != nullptr &&
      winsim::scm::internal::Lower(core::Utf16ZToUtf8(database_name)) !=
          winsim::scm::internal::Lower(core::Utf16ZToUtf8(SERVICES_ACTIVE_DATABASEW))) {
    SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
    return nullptr;
  }
  // Connecting is implied by every open.
  ACCESS_MASK granted = 0;
  if (!winsim::AccessCheckSddl(*winsim::CallerToken(), winsim::scm::internal::kManagerSddl,
                               desired_access | SC_MANAGER_CONNECT,
                               winsim::scm::internal::kManagerMapping, &granted)) {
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
  std::optional<DWORD> type;
  if (!winsim::scm::internal::ReapIfDeleted(name)) type = winsim::scm::internal::ServiceType(name);
  if (!type) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  ACCESS_MASK granted = 0;
  if (!winsim::AccessCheckSddl(*winsim::CallerToken(), winsim::scm::internal::kServiceSddl,
                               desired_access, winsim::scm::internal::kServiceMapping, &granted)) {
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
  if (!svc) return winsim::scm::internal::Fail(ERROR_INVALID_HANDLE);
  if (info_level != SC_STATUS_PROCESS_INFO) return winsim::scm::internal::Fail(ERROR_INVALID_LEVEL);
  if ((svc->granted() & SERVICE_QUERY_STATUS) == 0)
    return winsim::scm::internal::Fail(ERROR_ACCESS_DENIED);
  if (bytes_needed == nullptr) return winsim::scm::internal::Fail(ERROR_INVALID_ADDRESS);
  *bytes_needed = sizeof(SERVICE_STATUS_PROCESS);
  if (buffer == nullptr || buffer_size < sizeof(SERVICE_STATUS_PROCESS)) {
    return winsim::scm::internal::Fail(ERROR_INSUFFICIENT_BUFFER);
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
    return winsim::scm::internal::Fail(ERROR_INVALID_HANDLE);
  }
  winsim::RemoveHandle(h);
  return TRUE;
}

}  // extern "C"
