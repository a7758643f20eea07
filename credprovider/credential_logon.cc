// The tile's two logon serializations: the logon (or unlock) with the password protected for
// the system, and the password change.
#include <memory>

#include "credprovider/credential.h"
#include "credprovider/serialization.h"

namespace credprovider {
namespace {
using TaskText = std::unique_ptr<WCHAR, CoTaskMemDeleter>;
}  // namespace

HRESULT MfaCredential::SerializeLogon(CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE* pcpgsr,
                                      CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcs) {
  PWSTR raw_user = nullptr, raw_domain = nullptr;
  ParseUsername(&raw_user, &raw_domain, nullptr);
  TaskText user(raw_user), domain(raw_domain);
  if (!user) return E_OUTOFMEMORY;
  WString password = Password();
  PWSTR raw_sealed = nullptr;
  CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario;
  {
    std::lock_guard lock(m_lock);
    scenario = m_cpus;
  }
  HRESULT hr = ProtectPasswordIfNeeded(password.c_str(), scenario, &raw_sealed);
  TaskText sealed(raw_sealed);
  if (FAILED(hr)) return hr;
  KERB_INTERACTIVE_UNLOCK_LOGON logon;
  hr = InitUnlockLogon(domain.get(), user.get(), sealed.get(), scenario, &logon);
  if (FAILED(hr)) return hr;
  BYTE* packed = nullptr;
  DWORD size = 0;
  hr = PackUnlockLogon(logon, &packed, &size);
  if (FAILED(hr)) return hr;
  ULONG package = 0;
  hr = LookupNegotiatePackage(&package);
  if (FAILED(hr)) {
    CoTaskMemFree(packed);
    return hr;
  }
  pcpcs->ulAuthenticationPackage = package;
  pcpcs->clsidCredentialProvider = CLSID_MfaProvider;
  pcpcs->cbSerialization = size;
  pcpcs->rgbSerialization = packed;
  *pcpgsr = CPGSR_RETURN_CREDENTIAL_FINISHED;
  std::lock_guard lock(m_lock);
  SetAuthState(0, false);
  m_uiState = 0;
  return S_OK;
}

void MfaCredential::SerializeChangePassword(CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE* pcpgsr,
                                            CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcs) {
  WString normalized = NormalizeUsername(FieldText(MFA_FIELD_USERNAME));
  {
    std::lock_guard lock(m_lock);
    m_user = normalized;
  }
  PWSTR raw_user = nullptr, raw_domain = nullptr, raw_upn = nullptr;
  ParseUsername(&raw_user, &raw_domain, &raw_upn);
  TaskText user(raw_user), domain(raw_domain), upn(raw_upn);
  if (!user) return;
  WString old_password = FieldText(MFA_FIELD_PASSWORD);
  WString new_password = FieldText(MFA_FIELD_NEW_PASSWORD);
  KERB_CHANGEPASSWORD_REQUEST request{};
  if (domain && FAILED(InitUnicodeString(domain.get(), &request.DomainName))) return;
  if (FAILED(InitUnicodeString(user.get(), &request.AccountName))) return;
  // An old password that cannot be taken is sent empty.
  if (FAILED(InitUnicodeString(old_password.c_str(), &request.OldPassword))) {
    request.OldPassword = {};
  }
  if (FAILED(InitUnicodeString(new_password.c_str(), &request.NewPassword))) return;
  request.MessageType = KerbChangePasswordMessage;
  request.Impersonating = FALSE;
  BYTE* packed = nullptr;
  DWORD size = 0;
  if (FAILED(PackChangePasswordRequest(request, &packed, &size))) return;
  ULONG package = 0;
  if (FAILED(LookupNegotiatePackage(&package))) {
    CoTaskMemFree(packed);
    return;
  }
  pcpcs->ulAuthenticationPackage = package;
  pcpcs->clsidCredentialProvider = CLSID_MfaProvider;
  pcpcs->cbSerialization = size;
  pcpcs->rgbSerialization = packed;
  *pcpgsr = CPGSR_RETURN_CREDENTIAL_FINISHED;
}

}  // namespace credprovider
