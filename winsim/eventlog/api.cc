// RegisterEventSourceW, ReportEventW and DeregisterEventSource over the machine's event log.
#include "winsim/eventlog/api.h"

#include <memory>
#include <string>

#include "core/utf.h"
#include "winsim/core/handles.h"
#include "winsim/core/kernel.h"
#include "winsim/eventlog/eventlog.h"

namespace {

// Windows' limit on one insertion string.
constexpr size_t kMaxStringChars = 31839;

class EventSource : public winsim::Object {
 public:
  EventSource(std::string source, std::string log)
      : source_(std::move(source)), log_(std::move(log)) {}
  const std::string& source() const { return source_; }
  const std::string& log() const { return log_; }

 private:
  std::string source_;
  std::string log_;
};

bool ValidType(WORD type) {
  switch (type) {
    case EVENTLOG_SUCCESS:
    case EVENTLOG_ERROR_TYPE:
    case EVENTLOG_WARNING_TYPE:
    case EVENTLOG_INFORMATION_TYPE:
    case EVENTLOG_AUDIT_SUCCESS:
    case EVENTLOG_AUDIT_FAILURE:
      return true;
  }
  return false;
}

size_t WideLength(LPCWSTR s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

}  // namespace

extern "C" {

HANDLE WINAPI RegisterEventSourceW(LPCWSTR server_name, LPCWSTR source_name) {
  if (source_name == nullptr || source_name[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Only the local computer's log exists here.
  if (server_name != nullptr && server_name[0] != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // As on Windows, a source that nobody registered still opens, and its events go to the
  // Application log.
  auto source = std::make_shared<EventSource>(core::Utf16ZToUtf8(source_name), "Application");
  HANDLE h = winsim::InsertHandle(source);
  if (h == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return h;
}

BOOL WINAPI DeregisterEventSource(HANDLE event_log) {
  if (!winsim::LookupHandleAs<EventSource>(event_log) || !winsim::RemoveHandle(event_log)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI ReportEventW(HANDLE event_log, WORD type, WORD category, DWORD event_id, PSID user_sid,
                         WORD num_strings, DWORD data_size, LPCWSTR* strings, LPVOID raw_data) {
  auto source = winsim::LookupHandleAs<EventSource>(event_log);
  if (!source) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!ValidType(type) || (num_strings > 0 && strings == nullptr) ||
      (data_size > 0 && raw_data == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The system never passes a user; the stand-in does not record one.
  if (user_sid != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  winsim::EventRecord event;
  event.log = source->log();
  event.source = source->source();
  event.event_id = event_id;
  event.type = type;
  event.category = category;
  event.pid = GetCurrentProcessId();
  for (WORD i = 0; i < num_strings; ++i) {
    if (strings[i] == nullptr || WideLength(strings[i]) > kMaxStringChars) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    event.strings.push_back(core::Utf16ZToUtf8(strings[i]));
  }
  if (data_size > 0) {
    const auto* bytes = static_cast<const uint8_t*>(raw_data);
    event.data.assign(bytes, bytes + data_size);
  }
  if (auto st = winsim::AppendEvent(event); !st.ok()) {
    // The log's file cannot be opened or written for this caller.
    SetLastError(ERROR_CANTWRITE);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
