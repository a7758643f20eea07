#include "platform/auditing/auditing.h"

#include <cstdio>
#include <mutex>
#include <optional>

#include "core/format.h"
#include "core/utf.h"
#include "platform/logging/logging.h"

namespace auditing {
namespace {

constexpr WCHAR kSourceKey[] =
    WSTR("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Marvalen Client");
constexpr WCHAR kEventMessageFile[] = WSTR("%SystemRoot%\\System32\\EventCreate.exe");
constexpr DWORD kTypesSupported =
    EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

struct State {
  std::mutex log_lock;  // the audit lock: guards e_logger and serialises the events
  std::unique_ptr<EventLogger> e_logger;
};

State& Global() {
  static State* state = new State;
  return *state;
}

core::Error WindowsError(DWORD code, std::string_view what) {
  return core::Error::Windows(code, core::Format("%s failed with error %d", what, code));
}

// Writes one event under the audit lock; a failure is logged only after the lock is released,
// so the audit lock and the log lock are never held together.
void AddUnderLock(int event_id, int event_type, std::string_view user, std::string message) {
  std::optional<core::Error> failure;
  {
    State& s = Global();
    std::lock_guard lock(s.log_lock);
    if (!s.e_logger) {
      failure = core::Error("the audit log is not initialized");
    } else if (auto st = s.e_logger->AddEvent(event_id, event_type, user, message); !st.ok()) {
      failure = st.error();
    }
  }
  if (failure) {
    logging::Errorf("Unable to write audit event %d: %v", event_id, *failure);
  }
}

core::Status SetDword(HKEY key, const WCHAR* name, DWORD value) {
  LSTATUS rc =
      RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  if (rc != ERROR_SUCCESS) return WindowsError(static_cast<DWORD>(rc), "RegSetValueExW");
  return core::Ok();
}

}  // namespace

core::Status WindowsEventLogger::AddEvent(int event_id, int event_type, std::string_view,
                                          std::string_view message) {
  if (innerLogger == nullptr) return core::Error("the event source is not open");
  WORD type;
  switch (event_type) {
    case kInformation:
      type = EVENTLOG_INFORMATION_TYPE;
      break;
    case kWarning:
      type = EVENTLOG_WARNING_TYPE;
      break;
    case kError:
      type = EVENTLOG_ERROR_TYPE;
      break;
    default:
      return core::Errorf("unknown event type %d", event_type);
  }
  ASSIGN_OR_RETURN(WString text, core::Utf8ToUtf16Z(message));
  LPCWSTR strings[] = {text.c_str()};
  if (!ReportEventW(innerLogger, type, 0, static_cast<DWORD>(event_id), nullptr, 1, 0, strings,
                    nullptr)) {
    return WindowsError(GetLastError(), "ReportEventW");
  }
  return core::Ok();
}

void WindowsEventLogger::Close() {
  if (innerLogger != nullptr) DeregisterEventSource(innerLogger);
  innerLogger = nullptr;
}

std::unique_ptr<EventLogger> NewEventLogger() {
  return std::make_unique<WindowsEventLogger>(RegisterEventSourceW(nullptr, kEventSource));
}

core::Status InstallLoggerHandler() {
  HKEY key = nullptr;
  DWORD disposition = 0;
  LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_SET_VALUE, nullptr, &key, &disposition);
  if (rc != ERROR_SUCCESS) return WindowsError(static_cast<DWORD>(rc), "RegCreateKeyExW");
  // An existing registration stays as it is.
  if (disposition == REG_OPENED_EXISTING_KEY) {
    RegCloseKey(key);
    return core::Error("Marvalen Client registry key already exists");
  }
  core::Status st = SetDword(key, WSTR("CustomSource"), 1);
  if (st.ok()) {
    const DWORD bytes = static_cast<DWORD>(sizeof kEventMessageFile);
    rc = RegSetValueExW(key, WSTR("EventMessageFile"), 0, REG_EXPAND_SZ,
                        reinterpret_cast<const BYTE*>(kEventMessageFile), bytes);
    if (rc != ERROR_SUCCESS) st = WindowsError(static_cast<DWORD>(rc), "RegSetValueExW");
  }
  if (st.ok()) st = SetDword(key, WSTR("TypesSupported"), kTypesSupported);
  RegCloseKey(key);
  return st;
}

core::Status UninstallLoggerHandler() {
  LSTATUS rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSourceKey);
  if (rc != ERROR_SUCCESS) return WindowsError(static_cast<DWORD>(rc), "RegDeleteKeyW");
  return core::Ok();
}

void Install() { (void)InstallLoggerHandler(); }
void UnInstall() { (void)UninstallLoggerHandler(); }

void Initialize() {
  std::unique_ptr<EventLogger> logger = NewEventLogger();
  State& s = Global();
  std::lock_guard lock(s.log_lock);
  if (s.e_logger) s.e_logger->Close();
  s.e_logger = std::move(logger);
}

void Shutdown() {
  State& s = Global();
  std::lock_guard lock(s.log_lock);
  if (!s.e_logger) {
    std::printf("eLogger not setup yet\n");
    std::fflush(stdout);
    return;
  }
  // Closed and forgotten: a repeated Shutdown finds nothing set up, as before Initialize.
  s.e_logger->Close();
  s.e_logger.reset();
}

void AddLogonSuccessEvent(std::string_view user) {
  AddUnderLock(3, kInformation, user, core::Format("User %s successfully logged on.", user));
}

void AddLogonFailureEvent(std::string_view user, std::string_view reason) {
  AddUnderLock(4, kWarning, user,
               core::Format("User %s is not authorized to log on. Reason: %s", user, reason));
}

void AddEnrollSuccessEvent(std::string_view system_name) {
  AddUnderLock(1, kInformation, system_name,
               core::Format("System %s is successfully enrolled.", system_name));
}

}  // namespace auditing
