#include "winsim/core/kernel.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/utf.h"
#include "winsim/core/boot.h"
#include "winsim/core/handles.h"
#include "winsim/core/machine.h"

namespace {
thread_local DWORD g_last_error = ERROR_SUCCESS;

const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
const HANDLE kProcessHeap = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x7ffe0000));

// Copies `text` into a caller's buffer of `size` characters the way the *W string getters do:
// the length without the NUL when it fits, else the size needed with the NUL.
DWORD CopyOut(const std::u16string& text, LPWSTR buffer, DWORD size) {
  if (buffer == nullptr || size < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}
}  // namespace

extern "C" {

DWORD WINAPI GetLastError() { return g_last_error; }
void WINAPI SetLastError(DWORD code) { g_last_error = code; }

BOOL WINAPI CloseHandle(HANDLE handle) {
  if (handle == kCurrentProcess || handle == kCurrentThread) return TRUE;
  if (!winsim::RemoveHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI GetHandleInformation(HANDLE object, LPDWORD flags) {
  if (flags == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!winsim::GetHandleFlags(object, flags)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI SetHandleInformation(HANDLE object, DWORD mask, DWORD flags) {
  if ((mask & ~static_cast<DWORD>(HANDLE_FLAG_INHERIT)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!winsim::SetHandleFlags(object, mask, flags)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) {
  void* p = (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes == 0 ? 1 : bytes)
                                    : std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

HLOCAL WINAPI LocalFree(HLOCAL mem) {
  std::free(mem);
  return nullptr;
}

HANDLE WINAPI GetProcessHeap() { return kProcessHeap; }

LPVOID WINAPI HeapAlloc(HANDLE, DWORD flags, SIZE_T bytes) {
  return LocalAlloc((flags & HEAP_ZERO_MEMORY) ? LMEM_ZEROINIT : 0, bytes);
}

BOOL WINAPI HeapFree(HANDLE, DWORD, LPVOID mem) {
  std::free(mem);
  return TRUE;
}

DWORD WINAPI GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
  return CopyOut(core::Utf8ToUtf16(winsim::CurrentWindowsDirectory()), buffer, size);
}

BOOL WINAPI SetCurrentDirectoryW(LPCWSTR path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string p = core::Utf16ZToUtf8(path);
  std::error_code ec;
  if (!std::filesystem::is_directory(winsim::MapWindowsPath(p), ec)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  winsim::SetCurrentWindowsDirectory(p);
  return TRUE;
}

HANDLE WINAPI GetCurrentProcess() { return kCurrentProcess; }
HANDLE WINAPI GetCurrentThread() { return kCurrentThread; }
DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
DWORD WINAPI GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

void WINAPI Sleep(DWORD milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

ULONGLONG WINAPI GetTickCount64() { return winsim::MillisecondsSinceBoot(); }

DWORD WINAPI GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

void WINAPI GetSystemTimeAsFileTime(LPFILETIME time) {
  // 100-ns intervals since 1601-01-01.
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  uint64_t ticks =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100 +
      116444736000000000ULL;
  time->dwLowDateTime = static_cast<DWORD>(ticks);
  time->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

}  // extern "C"
