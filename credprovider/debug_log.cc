#include "credprovider/debug_log.h"

#include <cstdarg>
#include <cstring>

namespace credprovider {
namespace {

constexpr size_t kFormatChars = 4096;
constexpr size_t kLineChars = 4090;  // the line and its terminator
constexpr size_t kTextBytes = 4092;  // the buffer after the process id

// Closes whatever it holds when the line is done.
struct Handles {
  HANDLE mutex = nullptr;
  HANDLE section = nullptr;
  HANDLE buffer_ready = nullptr;
  HANDLE data_ready = nullptr;
  BYTE* view = nullptr;
  bool owned = false;
  ~Handles() {
    if (view != nullptr) UnmapViewOfFile(view);
    if (owned) ReleaseMutex(mutex);
    for (HANDLE h : {data_ready, buffer_ready, section, mutex}) {
      if (h != nullptr) CloseHandle(h);
    }
  }
};

// The writers' lock of every process, made open to everyone when it is missing, as every
// writer must be able to take it.
HANDLE OpenWritersLock() {
  HANDLE mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, WSTR("Global\\DBWinMutex"));
  if (mutex != nullptr) return mutex;
  alignas(8) BYTE world[SECURITY_MAX_SID_SIZE];
  DWORD world_size = sizeof(world);
  alignas(8) BYTE acl[64];
  SECURITY_DESCRIPTOR sd;
  if (!CreateWellKnownSid(WinWorldSid, nullptr, world, &world_size) ||
      !InitializeAcl(reinterpret_cast<PACL>(acl), sizeof(acl), ACL_REVISION) ||
      !AddAccessAllowedAce(reinterpret_cast<PACL>(acl), ACL_REVISION, MUTEX_ALL_ACCESS, world) ||
      !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(acl), FALSE)) {
    return nullptr;
  }
  SECURITY_ATTRIBUTES sa{sizeof(sa), &sd, FALSE};
  return CreateMutexW(&sa, FALSE, WSTR("Global\\DBWinMutex"));
}

}  // namespace

void DebugLog(LPCWSTR format, ...) {
  try {
    WCHAR formatted[kFormatChars] = {};
    va_list args;
    va_start(args, format);
    // A cut line is still written.
    StringCchVPrintfW(formatted, kFormatChars, format, args);
    va_end(args);
    WCHAR line[kLineChars] = {};
    StringCchPrintfW(line, kLineChars, WSTR("%s\n"), formatted);

    Handles h;
    h.mutex = OpenWritersLock();
    if (h.mutex == nullptr) return;
    char text[kTextBytes] = {};
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, line, -1, text, kLineChars, nullptr,
                        nullptr);
    // Bounded: any account may take the writers' lock, and a holder that never lets go must
    // not stop the logon screen.
    DWORD wait = WaitForSingleObject(h.mutex, kDebugLogWaitMs);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return;
    h.owned = true;
    h.section = OpenFileMappingW(FILE_MAP_WRITE, FALSE, WSTR("Global\\DBWIN_BUFFER"));
    if (h.section == nullptr) return;
    h.view = static_cast<BYTE*>(MapViewOfFile(h.section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    h.buffer_ready = OpenEventW(SYNCHRONIZE, FALSE, WSTR("Global\\DBWIN_BUFFER_READY"));
    h.data_ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, WSTR("Global\\DBWIN_DATA_READY"));
    if (h.view == nullptr || h.buffer_ready == nullptr || h.data_ready == nullptr) return;
    if (WaitForSingleObject(h.buffer_ready, kDebugLogWaitMs) != WAIT_OBJECT_0) return;
    DWORD pid = GetCurrentProcessId();
    std::memcpy(h.view, &pid, sizeof(pid));
    std::memcpy(h.view + 4, text, kTextBytes);
    SetEvent(h.data_ready);
  } catch (...) {
    // The log never fails its caller.
  }
}

}  // namespace credprovider
