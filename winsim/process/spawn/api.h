// Process creation of kernel32.dll: CreateProcessW with the standard handles a caller gives
// (STARTF_USESTDHANDLES) and inherited handles, waitable process and thread handles, and the
// child's exit code.
#pragma once

#include "winsim/core/wintypes.h"

#define STARTF_USESHOWWINDOW 0x00000001
#define STARTF_USESTDHANDLES 0x00000100

#define DEBUG_PROCESS 0x00000001
#define DEBUG_ONLY_THIS_PROCESS 0x00000002
#define CREATE_SUSPENDED 0x00000004
#define DETACHED_PROCESS 0x00000008
#define CREATE_NEW_CONSOLE 0x00000010
#define CREATE_NEW_PROCESS_GROUP 0x00000200
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
#define CREATE_NO_WINDOW 0x08000000

#ifndef STILL_ACTIVE
#define STILL_ACTIVE 0x00000103u
#endif

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using PPROCESS_INFORMATION = PROCESS_INFORMATION*;
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

extern "C" {

// The program is `application_name` when given, else the command line's first argument, as a
// Windows path (drive Z: is the Linux root); no search path, no ".exe" appended. The child's
// arguments are the command line split by the C runtime's rules. With STARTF_USESTDHANDLES a
// standard handle reaches the child only when `inherit_handles` is set and the handle is
// inheritable; otherwise that stream of the child is closed. With `inherit_handles` every
// inheritable descriptor-backed handle stays open in the child, as on Windows. The handles
// returned wait until the child ends.
BOOL WINAPI CreateProcessW(LPCWSTR application_name, LPWSTR command_line,
                           LPSECURITY_ATTRIBUTES process_attributes,
                           LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                           DWORD creation_flags, LPVOID environment, LPCWSTR current_directory,
                           LPSTARTUPINFOW startup_info, LPPROCESS_INFORMATION process_information);
// STILL_ACTIVE while the child runs; then its exit status, or 0xC0000000 + the signal that
// ended it (a child killed by SIGPIPE is 0xC000000D, never 13). Only handles of children made
// by CreateProcessW are served (ERROR_INVALID_HANDLE otherwise).
BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exit_code);

}  // extern "C"
