// Console calls of kernel32.dll: the standard handles, the input modes of a console and the
// handlers of its control events (Ctrl-C is SIGINT here).
#pragma once

#include "winsim/core/wintypes.h"

#define STD_INPUT_HANDLE (static_cast<DWORD>(-10))
#define STD_OUTPUT_HANDLE (static_cast<DWORD>(-11))
#define STD_ERROR_HANDLE (static_cast<DWORD>(-12))

#define ENABLE_PROCESSED_INPUT 0x0001
#define ENABLE_LINE_INPUT 0x0002
#define ENABLE_ECHO_INPUT 0x0004
#define ENABLE_WINDOW_INPUT 0x0008
#define ENABLE_MOUSE_INPUT 0x0010
#define ENABLE_INSERT_MODE 0x0020
#define ENABLE_QUICK_EDIT_MODE 0x0040
#define ENABLE_EXTENDED_FLAGS 0x0080

#define ENABLE_PROCESSED_OUTPUT 0x0001
#define ENABLE_WRAP_AT_EOL_OUTPUT 0x0002

extern "C" {

HANDLE WINAPI GetStdHandle(DWORD std_handle);
// Fail with ERROR_INVALID_HANDLE when the handle is not a console (redirected to a file or
// pipe), which is how callers tell the two apart.
BOOL WINAPI GetConsoleMode(HANDLE console, LPDWORD mode);
BOOL WINAPI SetConsoleMode(HANDLE console, DWORD mode);

#define CTRL_C_EVENT 0
#define CTRL_BREAK_EVENT 1
#define CTRL_CLOSE_EVENT 2
#define CTRL_LOGOFF_EVENT 5
#define CTRL_SHUTDOWN_EVENT 6

using PHANDLER_ROUTINE = BOOL(WINAPI*)(DWORD ctrl_type);
// The handlers run on a thread of their own, the last added first, until one returns TRUE;
// when none does, the process ends as an unhandled Ctrl-C ends it. A null routine with `add`
// makes the process ignore Ctrl-C (without: heed it again).
BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler_routine, BOOL add);

}  // extern "C"
