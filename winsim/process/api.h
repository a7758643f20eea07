// Process facts of kernel32.dll and psapi.dll: opening another process and naming its program,
// and the own program's path.
#pragma once

#include "winsim/core/wintypes.h"

#define PROCESS_VM_READ 0x0010
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#define PROCESS_NAME_NATIVE 0x00000001

extern "C" {

HANDLE WINAPI OpenProcess(DWORD desired_access, BOOL inherit_handle, DWORD process_id);
DWORD WINAPI GetProcessId(HANDLE process);
BOOL WINAPI QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR exe_name, PDWORD size);
// The own program's path (`module` null: the program; no other module is one here), as
// WindowsPathForLinuxPath writes it. A buffer too small gets the path cut to size - 1
// characters and terminated, the result is `size` and the last error ERROR_INSUFFICIENT_BUFFER.
DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size);
// psapi.dll
DWORD WINAPI GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR file_name, DWORD size);

}  // extern "C"
