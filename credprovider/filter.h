// The credential provider filter: on logon and unlock it hides the providers the administrator
// lists in "ExcludedCredProviders" (or, with no list, three of Windows' own and an installed
// Symantec provider), and it redirects remote-desktop credentials to this provider's class so
// that a remote logon goes through the tile too.
#pragma once

#include "platform/win32.h"

namespace credprovider {

class MfaCredentialProviderFilter : public ICredentialProviderFilter {
 public:
  MfaCredentialProviderFilter();

  // IUnknown
  IFACEMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  IFACEMETHODIMP_(ULONG) AddRef() override;
  IFACEMETHODIMP_(ULONG) Release() override;

  // ICredentialProviderFilter
  IFACEMETHODIMP Filter(CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus, DWORD dwFlags,
                        GUID* rgclsidProviders, BOOL* rgbAllow, DWORD cProviders) override;
  IFACEMETHODIMP UpdateRemoteCredential(
      const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcsIn,
      CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcsOut) override;

 private:
  virtual ~MfaCredentialProviderFilter();

  ULONG m_refCount = 1;
  WString m_symantecCredProvId;
};

}  // namespace credprovider
