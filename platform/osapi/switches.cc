// The logon credential-provider and provider-filter switches of this system's provider.
#include "core/utf.h"
#include "platform/brand/brand.h"
#include "platform/logging/logging.h"
#include "platform/osapi/osapi.h"
#include "platform/windows/hive.h"
#include "platform/windows/regkey.h"

namespace osapi {
namespace {

constexpr WCHAR kProvidersKey[] =
    WSTR("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Providers\\");
constexpr WCHAR kFiltersKey[] =
    WSTR("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Provider ")
        WSTR("Filters\\");
constexpr REGSAM kQueryAndSet = KEY_QUERY_VALUE | KEY_SET_VALUE;

// A missing value, or one that is not a DWORD, reads as 0.
bool DisabledValue(const windows::RegKey& key) {
  return key.ReadDword(WSTR("Disabled")).value_or(0) != 0;
}

// Opens the key; switching on creates it when it cannot be opened. Failures are logged.
core::Result<windows::RegKey> OpenSwitchKey(const WString& path, bool isEnabled,
                                            const char* open_message, const char* create_message) {
  auto key = windows::RegKey::Open(HKEY_LOCAL_MACHINE, path, kQueryAndSet);
  if (key.ok()) return key;
  if (!isEnabled) {
    logging::Errorf(open_message, key.error());
    return key.error();
  }
  auto created = windows::RegKey::Create(HKEY_LOCAL_MACHINE, path, kQueryAndSet);
  if (!created.ok()) logging::Errorf(create_message, created.error());
  return created;
}

}  // namespace

std::string CredentialProviderClassId() {
  return brand::IsQuessardAgent() ? "{1DAF20DC-B849-4A2C-9BCC-1D2395E15DA2}"
                                  : "{9AF332A3-53CB-4400-A116-86F69585988C}";
}

core::Result<bool> IsCredentialProviderEnabled(std::string_view cpGuid) {
  ASSIGN_OR_RETURN(WString guid, core::Utf8ToUtf16Z(cpGuid));
  bool provider_disabled = true;
  {
    auto key = windows::RegKey::Open(HKEY_LOCAL_MACHINE, kProvidersKey + guid, KEY_QUERY_VALUE);
    if (key.ok()) {
      provider_disabled = DisabledValue(*key);
    } else if (!windows::IsNotFoundError(key.error())) {
      return key.error();
    }
  }
  bool filter_disabled = true;
  auto filter = windows::RegKey::Open(HKEY_LOCAL_MACHINE, kFiltersKey + guid, KEY_QUERY_VALUE);
  if (filter.ok()) filter_disabled = DisabledValue(*filter);
  return !(provider_disabled && filter_disabled);
}

core::Status EnableCredentialProvider(bool isEnabled) {
  WString guid = core::Utf8ToUtf16(CredentialProviderClassId());
  ASSIGN_OR_RETURN(windows::RegKey provider,
                   OpenSwitchKey(kProvidersKey + guid, isEnabled,
                                 "Unable to open Credential Providers Registry: %v",
                                 "Unable to create Credential Providers Registry: %v"));
  ASSIGN_OR_RETURN(windows::RegKey filter,
                   OpenSwitchKey(kFiltersKey + guid, isEnabled,
                                 "Unable to open Credential Provider Filters Registry: %v",
                                 "Unable to create Credential Provider Filters Registry: %v"));
  // A value that was not written must not be reported as switched.
  uint32_t disabled = isEnabled ? 0 : 1;
  RETURN_IF_ERROR(provider.WriteDword(WSTR("Disabled"), disabled));
  return filter.WriteDword(WSTR("Disabled"), disabled);
}

}  // namespace osapi
