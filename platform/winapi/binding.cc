#include "platform/winapi/binding.h"

#include "core/utf.h"
#include "platform/winapi/winapi.h"

namespace winapi {

core::Result<HMODULE> LazyDll::Load() {
  if (HMODULE m = module_.load(std::memory_order_acquire)) return m;
  std::lock_guard<std::mutex> lock(mu_);
  if (HMODULE m = module_.load(std::memory_order_relaxed)) return m;
  WString wide = core::Utf8ToUtf16(name_);
  SetLastError(0);
  HMODULE m = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (m == nullptr) {
    DWORD code = GetLastError();
    return SystemError(code != 0 ? code : ERROR_MOD_NOT_FOUND);
  }
  module_.store(m, std::memory_order_release);
  return m;
}

core::Result<FARPROC> LazyProc::Find() {
  if (FARPROC p = proc_.load(std::memory_order_acquire)) return p;
  std::lock_guard<std::mutex> lock(mu_);
  if (FARPROC p = proc_.load(std::memory_order_relaxed)) return p;
  ASSIGN_OR_RETURN(HMODULE module, dll_.Load());
  SetLastError(0);
  FARPROC p = GetProcAddress(module, name_);
  if (p == nullptr) {
    DWORD code = GetLastError();
    return SystemError(code != 0 ? code : ERROR_PROC_NOT_FOUND);
  }
  proc_.store(p, std::memory_order_release);
  return p;
}

LazyDll modadvapi32("advapi32.dll");
LazyDll modcrypt32("crypt32.dll");
LazyDll modkernel32("kernel32.dll");
LazyDll modMDMRegistration("MDMRegistration.dll");
LazyDll modpsapi("psapi.dll");

LazyProc procLookupPrivilegeValueW(modadvapi32, "LookupPrivilegeValueW");
LazyProc procAdjustTokenPrivileges(modadvapi32, "AdjustTokenPrivileges");
LazyProc procImpersonateNamedPipeClient(modadvapi32, "ImpersonateNamedPipeClient");
LazyProc procRevertToSelf(modadvapi32, "RevertToSelf");
LazyProc procRegLoadKeyW(modadvapi32, "RegLoadKeyW");
LazyProc procRegUnLoadKeyW(modadvapi32, "RegUnLoadKeyW");
LazyProc procRegCreateKeyExW(modadvapi32, "RegCreateKeyExW");
LazyProc procOpenThreadToken(modadvapi32, "OpenThreadToken");
LazyProc procDuplicateTokenEx(modadvapi32, "DuplicateTokenEx");
LazyProc procConvertSidToStringSidW(modadvapi32, "ConvertSidToStringSidW");
LazyProc procConvertStringSidToSidW(modadvapi32, "ConvertStringSidToSidW");
LazyProc procCheckTokenMembership(modadvapi32, "CheckTokenMembership");
LazyProc procCertControlStore(modcrypt32, "CertControlStore");
LazyProc procCryptHashCertificate(modcrypt32, "CryptHashCertificate");
LazyProc procCertDuplicateCertificateContext(modcrypt32, "CertDuplicateCertificateContext");
LazyProc procCertDeleteCertificateFromStore(modcrypt32, "CertDeleteCertificateFromStore");
LazyProc procGetProcessHeap(modkernel32, "GetProcessHeap");
LazyProc procHeapAlloc(modkernel32, "HeapAlloc");
LazyProc procHeapFree(modkernel32, "HeapFree");
LazyProc procGetSystemFirmwareTable(modkernel32, "GetSystemFirmwareTable");
LazyProc procFormatMessageW(modkernel32, "FormatMessageW");
LazyProc procGetNamedPipeClientProcessId(modkernel32, "GetNamedPipeClientProcessId");
LazyProc procLocalAlloc(modkernel32, "LocalAlloc");
LazyProc procLocalFree(modkernel32, "LocalFree");
LazyProc procGetCurrentThread(modkernel32, "GetCurrentThread");
LazyProc procCreateFileW(modkernel32, "CreateFileW");
LazyProc procGetNamedPipeInfo(modkernel32, "GetNamedPipeInfo");
LazyProc procRegisterDeviceWithManagement(modMDMRegistration, "RegisterDeviceWithManagement");
LazyProc procUnregisterDeviceWithManagement(modMDMRegistration, "UnregisterDeviceWithManagement");
LazyProc procIsManagementRegistrationAllowed(modMDMRegistration, "IsManagementRegistrationAllowed");
LazyProc procIsDeviceRegisteredWithManagement(modMDMRegistration,
                                              "IsDeviceRegisteredWithManagement");
LazyProc procGetModuleFileNameExW(modpsapi, "GetModuleFileNameExW");

const std::vector<LazyProc*>& BindingTable() {
  static const auto* table = new std::vector<LazyProc*>{
      &procLookupPrivilegeValueW,
      &procAdjustTokenPrivileges,
      &procImpersonateNamedPipeClient,
      &procRevertToSelf,
      &procRegLoadKeyW,
      &procRegUnLoadKeyW,
      &procRegCreateKeyExW,
      &procOpenThreadToken,
      &procDuplicateTokenEx,
      &procConvertSidToStringSidW,
      &procConvertStringSidToSidW,
      &procCheckTokenMembership,
      &procCertControlStore,
      &procCryptHashCertificate,
      &procCertDuplicateCertificateContext,
      &procCertDeleteCertificateFromStore,
      &procGetProcessHeap,
      &procHeapAlloc,
      &procHeapFree,
      &procGetSystemFirmwareTable,
      &procFormatMessageW,
      &procGetNamedPipeClientProcessId,
      &procLocalAlloc,
      &procLocalFree,
      &procGetCurrentThread,
      &procCreateFileW,
      &procGetNamedPipeInfo,
      &procRegisterDeviceWithManagement,
      &procUnregisterDeviceWithManagement,
      &procIsManagementRegistrationAllowed,
      &procIsDeviceRegisteredWithManagement,
      &procGetModuleFileNameExW,
  };
  return *table;
}

}  // namespace winapi
