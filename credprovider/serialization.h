// Logon serializations: the packed Negotiate records that the logon user interface hands to
// Windows (a logon or unlock with a protected password, a password change), the unpacking of
// an interactive logon made elsewhere, the password protection and the field-descriptor copies.
// The records are those of 64-bit Windows; a packed record holds offsets where the unpacked
// one holds addresses.
#pragma once

#include "platform/win32.h"

namespace credprovider {

// The provider's one class.
EXTERN_C const CLSID CLSID_MfaProvider;

HRESULT InitUnicodeString(PCWSTR text, UNICODE_STRING* out);
HRESULT ProtectPasswordIfNeeded(PCWSTR password, CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario,
                                PWSTR* protected_copy);
HRESULT InitUnlockLogon(PCWSTR domain, PCWSTR user, PCWSTR password,
                        CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario,
                        KERB_INTERACTIVE_UNLOCK_LOGON* out);
HRESULT PackUnlockLogon(const KERB_INTERACTIVE_UNLOCK_LOGON& logon, BYTE** packed, DWORD* size);
HRESULT PackChangePasswordRequest(const KERB_CHANGEPASSWORD_REQUEST& request, BYTE** packed,
                                  DWORD* size);
HRESULT LookupNegotiatePackage(ULONG* package);
// User, domain and password of an interactive logon of the Negotiate package; S_OK and nothing
// filled for anything else; E_INVALIDARG for a record whose texts do not lie within it.
HRESULT UnpackSetSerializationCredentials(const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION& in,
                                          WString* user, WString* domain, WString* password);
HRESULT CopyFieldDescriptor(const CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR& source,
                            CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR* target);
HRESULT CopyFieldDescriptorForCaller(const CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR& source,
                                     CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR** target);

// The longest text an incoming serialization gives, in characters.
inline constexpr size_t kMaxUnpackedChars = 259;

}  // namespace credprovider
