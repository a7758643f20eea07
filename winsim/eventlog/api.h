// The event-log calls of Windows that the system makes: opening an event source for
// reporting, writing an event, and closing the source again.
#pragma once

#include "winsim/core/wintypes.h"

#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
#define EVENTLOG_AUDIT_SUCCESS 0x0008
#define EVENTLOG_AUDIT_FAILURE 0x0010

extern "C" {

HANDLE WINAPI RegisterEventSourceW(LPCWSTR server_name, LPCWSTR source_name);
BOOL WINAPI DeregisterEventSource(HANDLE event_log);
BOOL WINAPI ReportEventW(HANDLE event_log, WORD type, WORD category, DWORD event_id, PSID user_sid,
                         WORD num_strings, DWORD data_size, LPCWSTR* strings, LPVOID raw_data);

}  // extern "C"
