#include "credprovider/provider.h"

#include <new>

#include "credprovider/com_guard.h"
#include "credprovider/debug_log.h"
#include "credprovider/messages.h"
#include "credprovider/module.h"
#include "credprovider/pipe_client.h"
#include "credprovider/serialization.h"
#include "credprovider/util.h"

namespace credprovider {
namespace {

void Wipe(WString& text) { SecureZeroMemory(text.data(), text.size() * sizeof(WCHAR)); }

}  // namespace

MfaProvider::MfaProvider() { DllAddRef(); }

MfaProvider::~MfaProvider() {
  if (m_events != nullptr) m_events->Release();
  if (m_credential != nullptr) {
    m_credential->ClearProviderEvents();
    m_credential->Release();
  }
  DllRelease();
}

IFACEMETHODIMP MfaProvider::QueryInterface(REFIID riid, void** ppv) {
  static const QITAB table[] = {{&IID_ICredentialProvider, 0}, {nullptr, 0}};
  return QISearch(this, table, riid, ppv);
}

IFACEMETHODIMP_(ULONG) MfaProvider::AddRef() { return ++m_refCount; }

IFACEMETHODIMP_(ULONG) MfaProvider::Release() {
  ULONG count = --m_refCount;
  if (count == 0) delete this;
  return count;
}

IFACEMETHODIMP MfaProvider::SetUsageScenario(CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus,
                                             DWORD dwFlags) {
  return Guarded([&] {
    constexpr const char* kMethod = "MfaProvider::SetUsageScenario";
    LOG_VERBOSE(kMethod, "cpus => %d dwFlags => 0x%08x", cpus, dwFlags);
    if (cpus != CPUS_LOGON && cpus != CPUS_UNLOCK_WORKSTATION) {
      LOG_VERBOSE(kMethod, "Returning E_NOTIMPL");
      return E_NOTIMPL;
    }
    LOG_VERBOSE(kMethod, "Returning S_OK");
    m_usageScenario = cpus;
    if (!m_scenarioSet) {
      m_scenarioSet = true;
      return S_OK;
    }
    if (m_credential != nullptr) m_credential->ResetPendingPasswordChange();
    return S_OK;
  });
}

bool MfaProvider::EnsureCredential() {
  if (m_credential != nullptr) return true;
  m_credential = new (std::nothrow) MfaCredential();
  return m_credential != nullptr;
}

void MfaProvider::HandSinkToCredential() {
  if (m_credential != nullptr && m_events != nullptr) {
    m_credential->SetProviderEvents(m_events, m_adviseContext);
  }
}

IFACEMETHODIMP MfaProvider::SetSerialization(
    const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcs) {
  return Guarded([&] {
    LOG_VERBOSE("MfaProvider::SetSerialization", "Entered");
    if (pcpcs == nullptr || !IsEqualCLSID(pcpcs->clsidCredentialProvider, CLSID_MfaProvider)) {
      return S_OK;
    }
    WString user, domain, password;
    if (FAILED(UnpackSetSerializationCredentials(*pcpcs, &user, &domain, &password))) {
      return S_OK;
    }
    LOG_VERBOSE("MfaProvider::SetSerialization", "Provided creds: '%s' '%s' password set: %s",
                user.c_str(), domain.c_str(), password.empty() ? WSTR("False") : WSTR("True"));
    if (password.find(kOneTimeCodeMarker) != WString::npos) {
      TradeOneTimeCode(user, password);
    } else {
      TakeRemoteCredentials(user, domain, password);
    }
    Wipe(password);
    return S_OK;
  });
}

void MfaProvider::TradeOneTimeCode(const WString& user, const WString& password) {
  constexpr const char* kMethod = "MfaProvider::SetSerialization";
  LOG_VERBOSE(kMethod, "OTC detected, trading it in for actual login creds");
  AuthReplyMessage reply;
  try {
    PipeClient pipe(kLogonPipeName);
    MagicPasswordMessage request;
    request.m_user = user;
    request.m_password = password;
    request.m_pipe = &pipe;
    Send(request);
    Wipe(request.m_password);
    reply.m_pipe = &pipe;
    reply.Read();
  } catch (const std::exception& e) {
    // No connection: the failure branch, with the connection's text.
    reply = AuthReplyMessage();
    reply.m_message = Util::Utf8ToWide(e.what());
  }
  bool traded = reply.m_summary == WSTR("LoginSuccess") && !reply.m_password.empty();
  if (!EnsureCredential()) {
    Wipe(reply.m_password);
    return;
  }
  if (!traded) {
    LOG_ERROR(kMethod, "Trade failed: %s", reply.m_message.c_str());
    m_credential->Initialize(m_usageScenario, s_rgCredProvFieldDescriptors, s_rgFieldStatePairs,
                             Unlock(), false, false, false, reply.m_user.c_str(),
                             reply.m_password.c_str(), reply.m_message.c_str());
    // The tile reports its error through the sink as any other result.
    HandSinkToCredential();
  } else {
    LOG_DEBUG(kMethod, "Trade complete and success!");
    m_credential->Initialize(m_usageScenario, s_rgCredProvFieldDescriptors, s_rgFieldStatePairs,
                             Unlock(), true, false, false, reply.m_user.c_str(),
                             reply.m_password.c_str(), nullptr);
    HandSinkToCredential();
    m_autoMagicLogon = true;
    LOG_DEBUG(kMethod, "Setup for auto magic password login...");
  }
  Wipe(reply.m_password);
  if (m_events != nullptr) m_events->CredentialsChanged(m_adviseContext);
}

void MfaProvider::TakeRemoteCredentials(const WString& user, const WString& domain,
                                        const WString& password) {
  constexpr const char* kMethod = "MfaProvider::SetSerialization";
  WString qualified = user;
  bool local = false;
  if (user.find_first_of(WSTR("\\@")) == WString::npos && !domain.empty()) {
    WString netbios = Util::GetComputerNetbiosName();
    WString fqdn = Util::GetComputerFqdn();
    LOG_VERBOSE(kMethod, "Get computer name short=%s fqdn=%s", netbios.c_str(), fqdn.c_str());
    if (EqualNoCase(domain, netbios) || EqualNoCase(domain, fqdn)) {
      qualified = netbios + WSTR("\\") + user;
      local = true;
      LOG_VERBOSE(kMethod, "Local user found %s", qualified.c_str());
    } else {
      qualified = user + WSTR("@") + domain;
      LOG_VERBOSE(kMethod, "AD user found %s", qualified.c_str());
    }
  }
  LOG_VERBOSE(kMethod, "RDP/stored creds login for user %s -> %s", user.c_str(),
              qualified.c_str());
  if (!EnsureCredential()) return;
  m_credential->Initialize(m_usageScenario, s_rgCredProvFieldDescriptors, s_rgFieldStatePairs,
                           Unlock(), false, true, local, qualified.c_str(), password.c_str(),
                           nullptr);
  HandSinkToCredential();
  m_autoRdpLogon = true;
  LOG_DEBUG(kMethod, "Setup for auto RDP login...");
  if (m_events != nullptr) m_events->CredentialsChanged(m_adviseContext);
}

IFACEMETHODIMP MfaProvider::Advise(ICredentialProviderEvents* pcpe, UINT_PTR upAdviseContext) {
  return Guarded([&] {
    UnAdvise();
    m_adviseContext = upAdviseContext;
    m_events = pcpe;
    if (m_events != nullptr) {
      m_events->AddRef();
      HandSinkToCredential();
    }
    return S_OK;
  });
}

IFACEMETHODIMP MfaProvider::UnAdvise() {
  return Guarded([&] {
    if (m_events == nullptr) return S_OK;
    m_events->Release();
    m_events = nullptr;
    m_adviseContext = 0;
    if (m_credential != nullptr) m_credential->ClearProviderEvents();
    return S_OK;
  });
}

IFACEMETHODIMP MfaProvider::GetFieldDescriptorCount(DWORD* pdwCount) {
  if (pdwCount == nullptr) return E_INVALIDARG;
  *pdwCount = MFA_FIELD_NUM_FIELDS;
  return S_OK;
}

IFACEMETHODIMP MfaProvider::GetFieldDescriptorAt(DWORD dwIndex,
                                                 CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR** ppcpfd) {
  if (dwIndex >= MFA_FIELD_NUM_FIELDS || ppcpfd == nullptr) return E_INVALIDARG;
  return Guarded(
      [&] { return CopyFieldDescriptorForCaller(s_rgCredProvFieldDescriptors[dwIndex], ppcpfd); });
}

IFACEMETHODIMP MfaProvider::GetCredentialCount(DWORD* pdwCount, DWORD* pdwDefault,
                                               BOOL* pbAutoLogonWithDefault) {
  if (pdwCount == nullptr || pdwDefault == nullptr || pbAutoLogonWithDefault == nullptr) {
    return E_INVALIDARG;
  }
  *pdwCount = 1;
  *pdwDefault = 0;
  *pbAutoLogonWithDefault = FALSE;
  if (m_autoMagicLogon) {
    LOG_DEBUG("MfaProvider::GetCredentialCount", "Enabled pbAutoLogonWithDefault");
    *pbAutoLogonWithDefault = TRUE;
  }
  if (m_autoRdpLogon) {
    LOG_DEBUG("MfaProvider::GetCredentialCount", "Enabled pbAutoLogonWithDefault");
    *pbAutoLogonWithDefault = TRUE;
    m_autoRdpLogon = false;
  }
  return S_OK;
}

IFACEMETHODIMP MfaProvider::GetCredentialAt(DWORD, ICredentialProviderCredential** ppcpc) {
  return Guarded([&]() -> HRESULT {
    constexpr const char* kMethod = "MfaProvider::GetCredentialAt";
    if (ppcpc == nullptr) return E_INVALIDARG;
    *ppcpc = nullptr;
    if (m_credential != nullptr) {
      LOG_DEBUG(kMethod, "QueryInterface on credential object...");
    } else {
      LOG_DEBUG(kMethod, "Creating initial credential object...");
      if (!EnsureCredential()) return E_OUTOFMEMORY;
      WString user;
      if (m_usageScenario == CPUS_LOGON) {
        WString session_user = Util::GetCurrentSessionUserFullName();
        if (!session_user.empty()) {
          WString cloud = Util::GetCloudUserName(session_user);
          user = cloud.empty() ? session_user : cloud;
        } else if (!Util::IsDontDisplayLastUserName()) {
          WString last = Util::GetLastLoggedOnUser();
          WString candidate = last;
          if (!last.empty()) {
            WString cloud = Util::GetCloudUserName(last);
            if (!cloud.empty()) candidate = cloud;
          }
          if (!candidate.empty() && !Util::AnySessionHasUser()) user = candidate;
        }
      }
      m_credential->Initialize(m_usageScenario, s_rgCredProvFieldDescriptors,
                               s_rgFieldStatePairs, Unlock(), false, false, false,
                               user.empty() ? nullptr : user.c_str(), nullptr, nullptr);
      // Also without a sink, which clears the tile's.
      m_credential->SetProviderEvents(m_events, m_adviseContext);
    }
    return m_credential->QueryInterface(IID_ICredentialProviderCredential,
                                        reinterpret_cast<void**>(ppcpc));
  });
}

}  // namespace credprovider
