// Kernel basics of the stand-in: last error, handles, memory, messages, modules, process and
// time.
#pragma once

#include "winsim/core/winerror.h"
#include "winsim/core/wintypes.h"

extern "C" {

DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD code);

BOOL WINAPI CloseHandle(HANDLE handle);

#define HANDLE_FLAG_INHERIT 0x00000001
#define HANDLE_FLAG_PROTECT_FROM_CLOSE 0x00000002
BOOL WINAPI GetHandleInformation(HANDLE object, LPDWORD flags);
// Only HANDLE_FLAG_INHERIT is kept here; a mask with another bit fails with
// ERROR_INVALID_PARAMETER.
BOOL WINAPI SetHandleInformation(HANDLE object, DWORD mask, DWORD flags);

#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL WINAPI LocalFree(HLOCAL mem);

// Zeroes memory with stores the compiler may not drop, as winnt.h's inline does.
inline PVOID SecureZeroMemory(PVOID ptr, SIZE_T count) {
  volatile char* p = static_cast<volatile char*>(ptr);
  while (count-- > 0) *p++ = 0;
  return ptr;
}

#define HEAP_ZERO_MEMORY 0x00000008
HANDLE WINAPI GetProcessHeap();
LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID mem);

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((static_cast<WORD>(s) << 10) | static_cast<WORD>(p))
DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id,
                            LPWSTR buffer, DWORD size, void* arguments);

HMODULE WINAPI LoadLibraryW(LPCWSTR name);
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
HMODULE WINAPI LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);
BOOL WINAPI FreeLibrary(HMODULE module);

// GetEnvironmentVariableW and ExpandEnvironmentStringsW answer per account: see
// winsim/security/api.h.
DWORD WINAPI GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
BOOL WINAPI SetCurrentDirectoryW(LPCWSTR path);

HANDLE WINAPI GetCurrentProcess();
HANDLE WINAPI GetCurrentThread();
DWORD WINAPI GetCurrentProcessId();
DWORD WINAPI GetCurrentThreadId();
void WINAPI Sleep(DWORD milliseconds);
// Milliseconds since the machine started: its recorded start (`winsim boot`), else the host's.
ULONGLONG WINAPI GetTickCount64();
// The same, in 32 bits: it wraps after 49.7 days, as on Windows.
DWORD WINAPI GetTickCount();
void WINAPI GetSystemTimeAsFileTime(LPFILETIME time);

}  // extern "C"
