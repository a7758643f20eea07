// The audit events of the system in the Windows event log (Application log, source
// "Marvalen Client" under every brand): an enrollment, a logon through the service, and a
// refused logon.
#pragma once

#include <memory>
#include <string_view>

#include "core/result.h"
#include "platform/win32.h"

namespace auditing {

// The event source's name; it does not follow the brand.
inline constexpr WCHAR kEventSource[] = WSTR("Marvalen Client");

// Event types as callers pass them.
inline constexpr int kInformation = 0;
inline constexpr int kWarning = 1;
inline constexpr int kError = 2;

class EventLogger {
 public:
  virtual ~EventLogger() = default;
  // Writes one event with the message as its one text; `user` is not written. The result
  // says whether the event reached the log.
  virtual core::Status AddEvent(int event_id, int event_type, std::string_view user,
                                std::string_view message) = 0;
  // Releases the event source.
  virtual void Close() = 0;
};

class WindowsEventLogger : public EventLogger {
 public:
  // `inner_logger` may be null: the source could not be opened.
  explicit WindowsEventLogger(HANDLE inner_logger) : innerLogger(inner_logger) {}
  ~WindowsEventLogger() override { Close(); }
  WindowsEventLogger(const WindowsEventLogger&) = delete;
  WindowsEventLogger& operator=(const WindowsEventLogger&) = delete;

  core::Status AddEvent(int event_id, int event_type, std::string_view user,
                        std::string_view message) override;
  void Close() override;

 private:
  HANDLE innerLogger;
};

// The source opened for reporting on this computer; a failure to open it leaves the logger
// without a source (and every event is then lost).
std::unique_ptr<EventLogger> NewEventLogger();

// Registers the source in the registry (when the service is installed) and removes it
// again; failures, a source already registered included, are ignored.
void Install();
void UnInstall();
core::Status InstallLoggerHandler();
core::Status UninstallLoggerHandler();

// Opens the process's event source, and closes it.
void Initialize();
void Shutdown();

// The three events. None fails for its caller: an event that cannot be written becomes an
// error line of the log file instead.
void AddLogonSuccessEvent(std::string_view user);
void AddLogonFailureEvent(std::string_view user, std::string_view reason);
void AddEnrollSuccessEvent(std::string_view system_name);

}  // namespace auditing
