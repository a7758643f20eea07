#include "platform/windows/registry_secure.h"

#include <cstring>
#include <string>

#include "core/utf.h"
#include "platform/winapi/winapi.h"

namespace windows {

core::Result<SecureRegKey> CreateSecureRegKey(HKEY parent, WStringView path, uint32_t access,
                                              std::string_view sddl) {
  SECURITY_ATTRIBUTES attributes{};
  SECURITY_ATTRIBUTES* attributes_ptr = nullptr;
  HLOCAL block = nullptr;
  if (!sddl.empty()) {
    ASSIGN_OR_RETURN(WString wide, core::Utf8ToUtf16Z(sddl));
    PSECURITY_DESCRIPTOR converted = nullptr;
    ULONG size = 0;
    SetLastError(0);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide.c_str(), SDDL_REVISION_1,
                                                              &converted, &size)) {
      return winapi::SystemError(GetLastError());
    }
    // A block of our own, freed on every way out, so the descriptor's lifetime is plain.
    block = LocalAlloc(LMEM_FIXED, size);
    if (block == nullptr) {
      LocalFree(converted);
      return winapi::SystemError(ERROR_NOT_ENOUGH_MEMORY);
    }
    std::memcpy(block, converted, size);
    LocalFree(converted);
    attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
    attributes.lpSecurityDescriptor = block;
    attributes.bInheritHandle = FALSE;
    attributes_ptr = &attributes;
  }
  WString sub(path);
  HKEY key = nullptr;
  DWORD disposition = 0;
  LSTATUS st = RegCreateKeyExW(parent, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                               attributes_ptr, &key, &disposition);
  if (block != nullptr) LocalFree(block);
  if (st != ERROR_SUCCESS) return winapi::SystemError(static_cast<uint32_t>(st));
  return SecureRegKey{key, disposition == REG_OPENED_EXISTING_KEY};
}

}  // namespace windows
