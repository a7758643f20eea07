// The table of system libraries and procedures that the programs look up by name. Names are
// recorded when the program starts; a library is loaded and a procedure looked up at the
// first call that needs it, once per process even when threads race, and kept for good. A
// lookup that fails is not remembered, so a later call tries again.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/win32.h"

namespace winapi {

class LazyDll {
 public:
  explicit LazyDll(const char* name) : name_(name) {}
  LazyDll(const LazyDll&) = delete;
  LazyDll& operator=(const LazyDll&) = delete;

  const char* name() const { return name_; }
  // The loaded library, or the system error of the failed load.
  core::Result<HMODULE> Load();

 private:
  const char* const name_;
  std::mutex mu_;
  std::atomic<HMODULE> module_{nullptr};
};

// A procedure looked up by name, as its own type. FARPROC (INT_PTR (*)()) stands for any; the
// cast goes through void (*)(), the one function type g++ lets any other be cast to and from
// without -Wcast-function-type.
template <typename Fn>
Fn ProcAs(FARPROC proc) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

class LazyProc {
 public:
  LazyProc(LazyDll& dll, const char* name) : dll_(dll), name_(name) {}
  LazyProc(const LazyProc&) = delete;
  LazyProc& operator=(const LazyProc&) = delete;

  LazyDll& dll() const { return dll_; }
  const char* name() const { return name_; }
  // The procedure's address, or the system error of the failed lookup (126 when the library
  // is missing, 127 when it lacks the procedure).
  core::Result<FARPROC> Find();
  template <typename Fn>
  core::Result<Fn> As() {
    ASSIGN_OR_RETURN(FARPROC p, Find());
    return ProcAs<Fn>(p);
  }

 private:
  LazyDll& dll_;
  const char* const name_;
  std::mutex mu_;
  std::atomic<FARPROC> proc_{nullptr};
};

// The libraries, in the order the package names them.
extern LazyDll modadvapi32;
extern LazyDll modcrypt32;
extern LazyDll modkernel32;
extern LazyDll modMDMRegistration;  // may be missing on a supported computer
extern LazyDll modpsapi;

extern LazyProc procLookupPrivilegeValueW;
extern LazyProc procAdjustTokenPrivileges;
extern LazyProc procImpersonateNamedPipeClient;
extern LazyProc procRevertToSelf;
extern LazyProc procRegLoadKeyW;
extern LazyProc procRegUnLoadKeyW;
extern LazyProc procRegCreateKeyExW;
extern LazyProc procOpenThreadToken;
extern LazyProc procDuplicateTokenEx;
extern LazyProc procConvertSidToStringSidW;
extern LazyProc procConvertStringSidToSidW;
extern LazyProc procCheckTokenMembership;
extern LazyProc procCertControlStore;
extern LazyProc procCryptHashCertificate;
extern LazyProc procCertDuplicateCertificateContext;
extern LazyProc procCertDeleteCertificateFromStore;
extern LazyProc procGetProcessHeap;
extern LazyProc procHeapAlloc;
extern LazyProc procHeapFree;
extern LazyProc procGetSystemFirmwareTable;
extern LazyProc procFormatMessageW;
extern LazyProc procGetNamedPipeClientProcessId;
extern LazyProc procLocalAlloc;
extern LazyProc procLocalFree;
extern LazyProc procGetCurrentThread;
extern LazyProc procCreateFileW;
extern LazyProc procGetNamedPipeInfo;
extern LazyProc procRegisterDeviceWithManagement;
extern LazyProc procUnregisterDeviceWithManagement;
extern LazyProc procIsManagementRegistrationAllowed;
extern LazyProc procIsDeviceRegisteredWithManagement;
extern LazyProc procGetModuleFileNameExW;

// Every procedure of the table, library by library in the order above.
const std::vector<LazyProc*>& BindingTable();

}  // namespace winapi
