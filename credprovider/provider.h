// The credential provider: takes part in logon and unlock, shows the one tile, pre-fills its
// user name, passes the logon user interface's event sink on to it, and turns an incoming
// serialization (remote-desktop or stored credentials, or a one-time code traded with the
// service) into an automatic logon. Called on the logon user interface's thread only.
#pragma once

#include "credprovider/credential.h"
#include "platform/win32.h"

namespace credprovider {

class MfaProvider : public ICredentialProvider {
 public:
  MfaProvider();

  // IUnknown
  IFACEMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  IFACEMETHODIMP_(ULONG) AddRef() override;
  IFACEMETHODIMP_(ULONG) Release() override;

  // ICredentialProvider
  IFACEMETHODIMP SetUsageScenario(CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus,
                                  DWORD dwFlags) override;
  IFACEMETHODIMP SetSerialization(
      const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcs) override;
  IFACEMETHODIMP Advise(ICredentialProviderEvents* pcpe, UINT_PTR upAdviseContext) override;
  IFACEMETHODIMP UnAdvise() override;
  IFACEMETHODIMP GetFieldDescriptorCount(DWORD* pdwCount) override;
  IFACEMETHODIMP GetFieldDescriptorAt(DWORD dwIndex,
                                      CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR** ppcpfd) override;
  IFACEMETHODIMP GetCredentialCount(DWORD* pdwCount, DWORD* pdwDefault,
                                    BOOL* pbAutoLogonWithDefault) override;
  IFACEMETHODIMP GetCredentialAt(DWORD dwIndex, ICredentialProviderCredential** ppcpc) override;

  // For tests: the tile, when made.
  MfaCredential* credential() const { return m_credential; }

 private:
  // Releases the tile, so that the module can unload once the user interface lets go of it.
  virtual ~MfaProvider();
  void TradeOneTimeCode(const WString& user, const WString& password);
  void TakeRemoteCredentials(const WString& user, const WString& domain,
                             const WString& password);
  // Makes the tile when there is none; false when it cannot be allocated.
  bool EnsureCredential();
  bool Unlock() const { return m_usageScenario == CPUS_UNLOCK_WORKSTATION; }
  void HandSinkToCredential();

  ULONG m_refCount = 1;
  CREDENTIAL_PROVIDER_USAGE_SCENARIO m_usageScenario = CPUS_INVALID;
  ICredentialProviderEvents* m_events = nullptr;
  UINT_PTR m_adviseContext = 0;
  MfaCredential* m_credential = nullptr;
  bool m_autoMagicLogon = false;
  bool m_autoRdpLogon = false;
  bool m_scenarioSet = false;
};

// The marker that a password carries a one-time code to trade with the service.
inline constexpr const WCHAR* kOneTimeCodeMarker = WSTR(":_KNYUX:EBWX_:");

}  // namespace credprovider
