#include "credprovider/filter.h"

#include <cstring>
#include <vector>

#include "credprovider/com_guard.h"
#include "credprovider/debug_log.h"
#include "credprovider/module.h"
#include "credprovider/serialization.h"
#include "credprovider/util.h"

namespace credprovider {
namespace {

constexpr const char* kFilterMethod = "MfaCredentialProviderFilter::Filter";
constexpr const char* kUpdateMethod = "MfaCredentialProviderFilter::UpdateRemoteCredential";

// Windows' own providers that the tile replaces on logon and unlock.
constexpr const WCHAR* kDefaultSystemProviders[] = {
    WSTR("{60B78E88-EAD8-445C-9CFD-0B87F74EA6CD}"),
    WSTR("{6F45DC1E-5384-457A-BC13-2CD81B0D28ED}"),
    WSTR("{F8A0B131-5F68-486C-8040-7E8FC3C85BB6}"),
};

// Providers whose remote credentials stay with them.
constexpr const WCHAR* kKeptProviders[] = {
    WSTR("{8FD7E19C-3BF7-489B-A72C-846AB3678C96}"), WSTR("{8BF9A910-A8FF-457F-999F-A5CA10B4A885}"),
    WSTR("{94596C7E-3744-41CE-893E-BBF09122F76A}"), WSTR("{1EE7337F-85AC-45E2-A23C-37C753209769}"),
    WSTR("{BEC09223-B018-416D-A0AC-523971B639F5}"), WSTR("{AC3AC249-E820-4343-A65B-377AC634DC09}"),
    WSTR("{1B283861-754F-4022-AD47-A5EAAA618894}"), WSTR("{E74E57B0-6C6D-44D5-9CDA-FB2DF5ED7435}"),
};

// The class id a text names; false when it names none.
bool ToClsid(const WString& text, CLSID* out) {
  return SUCCEEDED(CLSIDFromString(text.c_str(), out));
}

template <size_t N>
bool InList(const WCHAR* const (&list)[N], REFCLSID clsid) {
  for (const WCHAR* text : list) {
    CLSID listed;
    if (ToClsid(text, &listed) && IsEqualCLSID(listed, clsid)) return true;
  }
  return false;
}

}  // namespace

MfaCredentialProviderFilter::MfaCredentialProviderFilter() {
  DllAddRef();
  try {
    m_symantecCredProvId = Util::GetSymantecCredProvId();
  } catch (...) {
    DllRelease();
    throw;
  }
}

MfaCredentialProviderFilter::~MfaCredentialProviderFilter() { DllRelease(); }

IFACEMETHODIMP MfaCredentialProviderFilter::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICredentialProviderFilter)) {
    *ppv = static_cast<ICredentialProviderFilter*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

IFACEMETHODIMP_(ULONG) MfaCredentialProviderFilter::AddRef() { return ++m_refCount; }

IFACEMETHODIMP_(ULONG) MfaCredentialProviderFilter::Release() {
  ULONG count = --m_refCount;
  if (count == 0) delete this;
  return count;
}

IFACEMETHODIMP MfaCredentialProviderFilter::Filter(CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus, DWORD,
                                                   GUID* rgclsidProviders, BOOL* rgbAllow,
                                                   DWORD cProviders) {
  return Guarded([&] {
    LOG_DEBUG(kFilterMethod, "Enter - cpus: %d", cpus);
    if (!Util::GetAgentRegistryBoolean(WSTR("FilterOthers"), true) || cpus == CPUS_CREDUI) {
      return S_OK;
    }
    bool logon = cpus == CPUS_LOGON, unlock = cpus == CPUS_UNLOCK_WORKSTATION;
    LOG_DEBUG(kFilterMethod, "Current user: %s - Logon: %s Unlock: %s",
              Util::GetCurrentSessionUserFullName().c_str(), logon ? WSTR("True") : WSTR("False"),
              unlock ? WSTR("True") : WSTR("False"));
    if (!logon && !unlock) return S_OK;
    if (cProviders > 0 && (rgclsidProviders == nullptr || rgbAllow == nullptr)) return S_OK;
    std::vector<WString> excluded = Util::GetExcludedCredProviders();
    if (excluded.empty()) {
      CLSID symantec;
      bool have_symantec = !m_symantecCredProvId.empty() && ToClsid(m_symantecCredProvId, &symantec);
      for (DWORD i = 0; i < cProviders; ++i) {
        bool is_symantec = have_symantec && IsEqualCLSID(symantec, rgclsidProviders[i]);
        if (is_symantec) LOG_VERBOSE(kFilterMethod, "Symantec cred ID matched.");
        LOG_DEBUG(kFilterMethod, "Filtering out default system providers for logon/unlock cases");
        bool hide = InList(kDefaultSystemProviders, rgclsidProviders[i]) || is_symantec;
        rgbAllow[i] = hide ? FALSE : TRUE;
      }
      return S_OK;
    }
    for (DWORD i = 0; i < cProviders; ++i) {
      rgbAllow[i] = TRUE;
      for (const WString& entry : excluded) {
        CLSID listed;
        if (ToClsid(entry, &listed) && IsEqualCLSID(listed, rgclsidProviders[i])) {
          LOG_DEBUG(kFilterMethod, "Provider '%s' is excluded.", entry.c_str());
          rgbAllow[i] = FALSE;
          break;
        }
      }
    }
    return S_OK;
  });
}

IFACEMETHODIMP MfaCredentialProviderFilter::UpdateRemoteCredential(
    const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcsIn,
    CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcsOut) {
  return Guarded([&] {
    LOG_DEBUG(kUpdateMethod, "Enter");
    if (pcpcsIn == nullptr || pcpcsIn->rgbSerialization == nullptr || pcpcsOut == nullptr) {
      return S_OK;
    }
    auto* copy = static_cast<byte*>(CoTaskMemAlloc(pcpcsIn->cbSerialization));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, pcpcsIn->rgbSerialization, pcpcsIn->cbSerialization);
    pcpcsOut->rgbSerialization = copy;
    pcpcsOut->cbSerialization = pcpcsIn->cbSerialization;
    pcpcsOut->ulAuthenticationPackage = pcpcsIn->ulAuthenticationPackage;
    if (!Util::GetAgentRegistryBoolean(WSTR("RemoteCredsToUs"), true)) {
      pcpcsOut->clsidCredentialProvider = pcpcsIn->clsidCredentialProvider;
      return S_OK;
    }
    if (InList(kKeptProviders, pcpcsIn->clsidCredentialProvider)) {
      pcpcsOut->clsidCredentialProvider = pcpcsIn->clsidCredentialProvider;
      LOG_VERBOSE(kUpdateMethod, "UpdateRemoteCredential use original provider.");
    } else {
      pcpcsOut->clsidCredentialProvider = CLSID_MfaProvider;
      LOG_VERBOSE(kUpdateMethod, "UpdateRemoteCredential redirected to our provider.");
    }
    return S_OK;
  });
}

}  // namespace credprovider
