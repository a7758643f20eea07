// The credential provider's only diagnostic output: each line goes to the system's debug-output
// buffer in the global namespace, for a debug viewer in any session to read. Without a viewer
// the line is dropped. Every line carries the process id, the method (a narrow text, at least
// 40 columns) and its level; the level is a label only, every line is written.
#pragma once

#include "platform/win32.h"

namespace credprovider {

// Formats `format` (a wide printf format: %s wide, %S narrow) with its arguments and writes
// the line. Never fails towards its caller.
void DebugLog(LPCWSTR format, ...);

// How long a line waits for the writers' lock, and then for the viewer, in milliseconds.
inline constexpr DWORD kDebugLogWaitMs = 1000;

}  // namespace credprovider

#define CP_LOG_LINE_(level, method, format, ...)                                            \
  ::credprovider::DebugLog(WSTR("[RuvurER(%6d)->%40S ") WSTR(level) WSTR("]: ") WSTR(format), \
                           GetCurrentProcessId(), method __VA_OPT__(, ) __VA_ARGS__)
#define LOG_VERBOSE(method, format, ...) \
  CP_LOG_LINE_(" VERBOSE", method, format __VA_OPT__(, ) __VA_ARGS__)
#define LOG_DEBUG(method, format, ...) \
  CP_LOG_LINE_("   DEBUG", method, format __VA_OPT__(, ) __VA_ARGS__)
#define LOG_ERROR(method, format, ...) \
  CP_LOG_LINE_("   ERROR", method, format __VA_OPT__(, ) __VA_ARGS__)
#define LOG_INTERNAL(method, format, ...) \
  CP_LOG_LINE_("INTERNAL", method, format __VA_OPT__(, ) __VA_ARGS__)
