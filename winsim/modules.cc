// LoadLibraryW and GetProcAddress over the stand-in's own modules. A module is a name and a
// table of exports; one that the machine lacks (MDMRegistration.dll unless the machine says
// so) fails to load as a missing file would.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/utf.h"
#include "winsim/certstore/api.h"
#include "winsim/core/kernel.h"
#include "winsim/dpapi/api.h"
#include "winsim/dpapi/dpapi.h"
#include "winsim/firmware/api.h"
#include "winsim/core/machine.h"
#include "winsim/loader/loader.h"
#include "winsim/mdm/api.h"
#include "winsim/mdm/mdm.h"
#include "winsim/netapi/api.h"
#include "winsim/modules.h"
#include "winsim/pipes/api.h"
#include "winsim/process/api.h"
#include "winsim/registry/api.h"
#include "winsim/security/api.h"

namespace winsim {
namespace {

struct Export {
  const char* name;
  FARPROC proc;
};

struct Module {
  const char* name;
  std::vector<Export> exports;
  std::function<bool()> present;  // null: always present
};

template <typename F>
FARPROC Proc(F* f) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(f));
}

std::vector<Module>& Modules() {
  // Built once, on first use; C++ makes this thread-safe.
  static std::vector<Module>* modules = new std::vector<Module>{
      {"kernel32.dll",
       {
           {"GetLastError", Proc(&GetLastError)},
           {"SetLastError", Proc(&SetLastError)},
           {"CloseHandle", Proc(&CloseHandle)},
           {"LocalAlloc", Proc(&LocalAlloc)},
           {"LocalFree", Proc(&LocalFree)},
           {"FormatMessageW", Proc(&FormatMessageW)},
           {"GetEnvironmentVariableW", Proc(&GetEnvironmentVariableW)},
           {"ExpandEnvironmentStringsW", Proc(&ExpandEnvironmentStringsW)},
           {"GetCurrentProcessId", Proc(&GetCurrentProcessId)},
           {"GetTickCount64", Proc(&GetTickCount64)},
           {"GetTickCount", Proc(&GetTickCount)},
           {"GetProcessHeap", Proc(&GetProcessHeap)},
           {"HeapAlloc", Proc(&HeapAlloc)},
           {"HeapFree", Proc(&HeapFree)},
           {"GetCurrentThread", Proc(&GetCurrentThread)},
           {"GetCurrentProcess", Proc(&GetCurrentProcess)},
           {"GetSystemFirmwareTable", Proc(&GetSystemFirmwareTable)},
           {"OpenProcess", Proc(&OpenProcess)},
           {"GetProcessId", Proc(&GetProcessId)},
           {"QueryFullProcessImageNameW", Proc(&QueryFullProcessImageNameW)},
           {"CreateFileW", Proc(&CreateFileW)},
           {"GetNamedPipeInfo", Proc(&GetNamedPipeInfo)},
           {"GetNamedPipeClientProcessId", Proc(&GetNamedPipeClientProcessId)},
           {"GetNamedPipeServerProcessId", Proc(&GetNamedPipeServerProcessId)},
       },
       nullptr},
      {"psapi.dll", {{"GetModuleFileNameExW", Proc(&GetModuleFileNameExW)}}, nullptr},
      {"netapi32.dll",
       {
           {"NetUserAdd", Proc(&NetUserAdd)},
           {"NetUserGetInfo", Proc(&NetUserGetInfo)},
           {"NetUserSetInfo", Proc(&NetUserSetInfo)},
           {"NetUserGetLocalGroups", Proc(&NetUserGetLocalGroups)},
           {"NetLocalGroupAdd", Proc(&NetLocalGroupAdd)},
           {"NetLocalGroupGetInfo", Proc(&NetLocalGroupGetInfo)},
           {"NetLocalGroupAddMembers", Proc(&NetLocalGroupAddMembers)},
           {"NetLocalGroupDelMembers", Proc(&NetLocalGroupDelMembers)},
           {"NetLocalGroupGetMembers", Proc(&NetLocalGroupGetMembers)},
           {"NetApiBufferFree", Proc(&NetApiBufferFree)},
           {"NetGetJoinInformation", Proc(&NetGetJoinInformation)},
       },
       nullptr},
      {"MDMRegistration.dll",
       {
           {"RegisterDeviceWithManagement", Proc(&RegisterDeviceWithManagement)},
           {"UnregisterDeviceWithManagement", Proc(&UnregisterDeviceWithManagement)},
           {"IsManagementRegistrationAllowed", Proc(&IsManagementRegistrationAllowed)},
           {"IsDeviceRegisteredWithManagement", Proc(&IsDeviceRegisteredWithManagement)},
       },
       &MdmModulePresent},
      {"advapi32.dll",
       {
           {"OpenProcessToken", Proc(&OpenProcessToken)},
           {"OpenThreadToken", Proc(&OpenThreadToken)},
           {"GetTokenInformation", Proc(&GetTokenInformation)},
           {"LookupPrivilegeValueW", Proc(&LookupPrivilegeValueW)},
           {"LookupPrivilegeNameW", Proc(&LookupPrivilegeNameW)},
           {"AdjustTokenPrivileges", Proc(&AdjustTokenPrivileges)},
           {"RevertToSelf", Proc(&RevertToSelf)},
           {"ImpersonateNamedPipeClient", Proc(&ImpersonateNamedPipeClient)},
           {"ImpersonateSelf", Proc(&ImpersonateSelf)},
           {"SetThreadToken", Proc(&SetThreadToken)},
           {"DuplicateToken", Proc(&DuplicateToken)},
           {"DuplicateTokenEx", Proc(&DuplicateTokenEx)},
           {"CheckTokenMembership", Proc(&CheckTokenMembership)},
           {"ConvertSidToStringSidW", Proc(&ConvertSidToStringSidW)},
           {"ConvertStringSidToSidW", Proc(&ConvertStringSidToSidW)},
           {"AllocateAndInitializeSid", Proc(&AllocateAndInitializeSid)},
           {"FreeSid", Proc(&FreeSid)},
           {"EqualSid", Proc(&EqualSid)},
           {"GetLengthSid", Proc(&GetLengthSid)},
           {"IsValidSid", Proc(&IsValidSid)},
           {"CopySid", Proc(&CopySid)},
           {"ConvertStringSecurityDescriptorToSecurityDescriptorW",
            Proc(&ConvertStringSecurityDescriptorToSecurityDescriptorW)},
           {"ConvertSecurityDescriptorToStringSecurityDescriptorW",
            Proc(&ConvertSecurityDescriptorToStringSecurityDescriptorW)},
           {"GetSecurityDescriptorLength", Proc(&GetSecurityDescriptorLength)},
           {"IsValidSecurityDescriptor", Proc(&IsValidSecurityDescriptor)},
           {"RegOpenKeyExW", Proc(&RegOpenKeyExW)},
           {"RegCreateKeyExW", Proc(&RegCreateKeyExW)},
           {"RegCloseKey", Proc(&RegCloseKey)},
           {"RegQueryValueExW", Proc(&RegQueryValueExW)},
           {"RegGetValueW", Proc(&RegGetValueW)},
           {"RegSetValueExW", Proc(&RegSetValueExW)},
           {"RegDeleteValueW", Proc(&RegDeleteValueW)},
           {"RegDeleteKeyW", Proc(&RegDeleteKeyW)},
           {"RegDeleteKeyExW", Proc(&RegDeleteKeyExW)},
           {"RegDeleteTreeW", Proc(&RegDeleteTreeW)},
           {"RegEnumKeyExW", Proc(&RegEnumKeyExW)},
           {"RegEnumValueW", Proc(&RegEnumValueW)},
           {"RegQueryInfoKeyW", Proc(&RegQueryInfoKeyW)},
           {"RegLoadKeyW", Proc(&RegLoadKeyW)},
           {"RegUnLoadKeyW", Proc(&RegUnLoadKeyW)},
       },
       nullptr},
      {"crypt32.dll",
       {
           {"CryptProtectData", Proc(&CryptProtectData)},
           {"CryptUnprotectData", Proc(&CryptUnprotectData)},
           {"CertOpenStore", Proc(&CertOpenStore)},
           {"CertOpenSystemStoreW", Proc(&CertOpenSystemStoreW)},
           {"CertCloseStore", Proc(&CertCloseStore)},
           {"CertControlStore", Proc(&CertControlStore)},
           {"CertEnumCertificatesInStore", Proc(&CertEnumCertificatesInStore)},
           {"CertCreateCertificateContext", Proc(&CertCreateCertificateContext)},
           {"CertAddEncodedCertificateToStore", Proc(&CertAddEncodedCertificateToStore)},
           {"CertAddCertificateContextToStore", Proc(&CertAddCertificateContextToStore)},
           {"CertDeleteCertificateFromStore", Proc(&CertDeleteCertificateFromStore)},
           {"CertDuplicateCertificateContext", Proc(&CertDuplicateCertificateContext)},
           {"CertFreeCertificateContext", Proc(&CertFreeCertificateContext)},
           {"CryptHashCertificate", Proc(&CryptHashCertificate)},
       },
       nullptr},
      {"ncrypt.dll",
       {
           {"NCryptCreateProtectionDescriptor", Proc(&NCryptCreateProtectionDescriptor)},
           {"NCryptCloseProtectionDescriptor", Proc(&NCryptCloseProtectionDescriptor)},
           {"NCryptProtectSecret", Proc(&NCryptProtectSecret)},
           {"NCryptUnprotectSecret", Proc(&NCryptUnprotectSecret)},
       },
       &NcryptModulePresent},
  };
  return *modules;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// "C:\Windows\System32\Foo.DLL" and "foo" both name foo.dll.
std::string ModuleKey(std::string name) {
  auto slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  name = Lower(name);
  if (name.find('.') == std::string::npos) name += ".dll";
  return name;
}

}  // namespace
}  // namespace winsim

extern "C" {

HMODULE WINAPI LoadLibraryExW(LPCWSTR name, HANDLE, DWORD) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string text = core::Utf16ZToUtf8(name);
  // A path to a module file loads that file; a system module's path names the table's module.
  if (text.find_first_of("\\/:") != std::string::npos) {
    std::error_code ec;
    std::filesystem::path file = winsim::MapWindowsPath(text);
    if (std::filesystem::is_regular_file(file, ec)) return winsim::loader::Load(file);
  }
  std::string key = winsim::ModuleKey(text);
  for (auto& m : winsim::Modules()) {
    if (winsim::Lower(m.name) == key) {
      if (m.present && !m.present()) break;
      return reinterpret_cast<HMODULE>(&m);
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE WINAPI LoadLibraryW(LPCWSTR name) { return LoadLibraryExW(name, nullptr, 0); }

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
  if (winsim::loader::IsLoaded(module)) return winsim::loader::Proc(module, name);
  auto& modules = winsim::Modules();
  auto* m = reinterpret_cast<winsim::Module*>(module);
  bool known = false;
  for (auto& candidate : modules) known = known || &candidate == m;
  if (!known) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // An ordinal (a value below 0x10000 in place of a name) is not served.
  if (name != nullptr && reinterpret_cast<uintptr_t>(name) >= 0x10000) {
    for (const auto& e : m->exports) {
      if (std::strcmp(e.name, name) == 0) return e.proc;
    }
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  if (winsim::loader::IsLoaded(module)) return winsim::loader::Free(module);
  return TRUE;
}

}  // extern "C"
