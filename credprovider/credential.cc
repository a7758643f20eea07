#include "credprovider/credential.h"

#include <new>
#include <stdexcept>

#include "credprovider/com_guard.h"
#include "credprovider/debug_log.h"
#include "credprovider/module.h"
#include "credprovider/pipe_client.h"
#include "credprovider/resource.h"
#include "credprovider/serialization.h"

namespace credprovider {

MfaCredential::MfaCredential() {
  DllAddRef();
  LOG_VERBOSE("MfaCredential::MfaCredential", "Entered");
  LOG_DEBUG("MfaCredential::MfaCredential", "m_compatibleMode : %s", Flag(m_compatibleMode));
}

MfaCredential::~MfaCredential() {
  LOG_VERBOSE("MfaCredential::~MfaCredential", "Entered");
  StopAsyncThread();
  for (DWORD i = 0; i < MFA_FIELD_NUM_FIELDS; ++i) {
    CoTaskMemFree(m_rgFieldStrings[i]);
    CoTaskMemFree(m_rgCredProvFieldDescriptors[i].pszLabel);
  }
  DllRelease();
}

IFACEMETHODIMP MfaCredential::QueryInterface(REFIID riid, void** ppv) {
  static const QITAB table[] = {{&IID_ICredentialProviderCredential, 0}, {nullptr, 0}};
  return QISearch(this, table, riid, ppv);
}

IFACEMETHODIMP_(ULONG) MfaCredential::AddRef() { return ++m_cRef; }

IFACEMETHODIMP_(ULONG) MfaCredential::Release() {
  ULONG count = --m_cRef;
  if (count == 0) delete this;
  return count;
}

HRESULT MfaCredential::Initialize(CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus,
                                  const CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR* rgcpfd,
                                  const FIELD_STATE_PAIR* rgfsp, bool unlock,
                                  bool autoMagicPwLogin, bool autoRdpLogin, bool autoRdpLocalUser,
                                  PCWSTR user, PCWSTR password, PCWSTR error_text) {
  return Guarded([&] {
    std::lock_guard lock(m_lock);
    LOG_VERBOSE("MfaCredential::Initialize", "Entered");
    m_cpus = cpus;
    m_unlock = unlock;
    m_autoMagicPwLogin = autoMagicPwLogin;
    AutoRdpLogin = autoRdpLogin;
    AutoRdpLocalUser = autoRdpLocalUser;
    LOG_DEBUG("MfaCredential::Initialize", "AutoMagicPwLogin: %s", Flag(autoMagicPwLogin));
    LOG_DEBUG("MfaCredential::Initialize", "AutoRdpLogin: %s", Flag(autoRdpLogin));
    LOG_DEBUG("MfaCredential::Initialize", "AutoRdpLocalUser: %s", Flag(autoRdpLocalUser));
    bool copying = true;
    for (DWORD i = 0; i < MFA_FIELD_NUM_FIELDS; ++i) {
      CoTaskMemFree(m_rgCredProvFieldDescriptors[i].pszLabel);
      m_rgCredProvFieldDescriptors[i] = {};
      m_rgFieldStatePairs[i] = {};
      if (!copying) continue;
      m_rgFieldStatePairs[i] = rgfsp[i];
      if (FAILED(CopyFieldDescriptor(rgcpfd[i], &m_rgCredProvFieldDescriptors[i]))) {
        // What is left stays empty; the tile still works with the fields it has.
        m_rgCredProvFieldDescriptors[i] = {};
        m_rgFieldStatePairs[i] = {};
        copying = false;
      }
    }
    m_rgFieldStatePairs[MFA_FIELD_RESET_LINK].cpfs = CPFS_HIDDEN;
    m_rgFieldStatePairs[MFA_FIELD_START_OVER_LINK].cpfs = CPFS_HIDDEN;
    const WCHAR* texts[MFA_FIELD_NUM_FIELDS] = {
        nullptr,      WSTR("User"), WSTR(""), user ? user : WSTR(""), password ? password : WSTR(""),
        WSTR("Submit"), WSTR(""),   WSTR(""), WSTR(""), WSTR(""), WSTR(""), WSTR(""), WSTR(""),
        WSTR("Forgot Password"), WSTR("Start over")};
    for (DWORD i = 0; i < MFA_FIELD_NUM_FIELDS; ++i) {
      CoTaskMemFree(m_rgFieldStrings[i]);
      m_rgFieldStrings[i] = nullptr;
      if (texts[i] != nullptr) SHStrDupW(texts[i], &m_rgFieldStrings[i]);
    }
    m_user = user ? user : WSTR("");
    m_password = password ? password : WSTR("");
    m_upAnswer.clear();
    m_errorText = error_text ? error_text : WSTR("");
    if (error_text != nullptr) SetAuthState(2, false);
    return S_OK;
  });
}

IFACEMETHODIMP MfaCredential::Advise(ICredentialProviderCredentialEvents* pcpce) {
  return Guarded([&] {
    LOG_VERBOSE("MfaCredential::Advise", "Entered");
    std::lock_guard lock(m_lock);
    if (m_pCredProvCredentialEvents != nullptr) m_pCredProvCredentialEvents->Release();
    if (m_pCredProvCredentialEvents2 != nullptr) m_pCredProvCredentialEvents2->Release();
    m_pCredProvCredentialEvents = nullptr;
    m_pCredProvCredentialEvents2 = nullptr;
    if (pcpce != nullptr) {
      pcpce->AddRef();
      m_pCredProvCredentialEvents = pcpce;
      void* second = nullptr;
      if (SUCCEEDED(pcpce->QueryInterface(IID_ICredentialProviderCredentialEvents2, &second))) {
        m_pCredProvCredentialEvents2 = static_cast<ICredentialProviderCredentialEvents2*>(second);
      }
    }
    return S_OK;
  });
}

IFACEMETHODIMP MfaCredential::UnAdvise() {
  return Guarded([&] {
    LOG_VERBOSE("MfaCredential::UnAdvise", "Entered");
    std::lock_guard lock(m_lock);
    if (m_pCredProvCredentialEvents != nullptr) {
      m_pCredProvCredentialEvents->Release();
      if (m_pCredProvCredentialEvents2 != nullptr) m_pCredProvCredentialEvents2->Release();
    }
    m_pCredProvCredentialEvents = nullptr;
    m_pCredProvCredentialEvents2 = nullptr;
    return S_OK;
  });
}

void MfaCredential::SetProviderEvents(ICredentialProviderEvents* events, UINT_PTR context) {
  std::lock_guard lock(m_lock);
  if (m_pProviderEvents != nullptr) m_pProviderEvents->Release();
  m_pProviderEvents = nullptr;
  m_upAdviseContext = 0;
  if (events != nullptr) {
    events->AddRef();
    m_pProviderEvents = events;
    m_upAdviseContext = context;
  }
}

void MfaCredential::ClearProviderEvents() {
  std::lock_guard lock(m_lock);
  if (m_pProviderEvents != nullptr) m_pProviderEvents->Release();
  m_pProviderEvents = nullptr;
  m_upAdviseContext = 0;
}

// Notifies without holding the lock for the call: the sink belongs to another object.
void MfaCredential::CredentialsChanged() {
  ICredentialProviderEvents* events = nullptr;
  UINT_PTR context = 0;
  {
    std::lock_guard lock(m_lock);
    events = m_pProviderEvents;
    context = m_upAdviseContext;
    if (events != nullptr) events->AddRef();
  }
  if (events == nullptr) return;
  events->CredentialsChanged(context);
  events->Release();
}

IFACEMETHODIMP MfaCredential::SetDeselected() {
  return Guarded([&] {
    LOG_VERBOSE("MfaCredential::SetDeselected", "Entered");
    StopAsyncThread();
    std::lock_guard lock(m_lock);
    if (m_rgFieldStrings[MFA_FIELD_PASSWORD] != nullptr) {
      SetFieldTextAndSend(MFA_FIELD_PASSWORD, WSTR(""));
    }
    SetAuthState(0, false);
    UpdateUI(0);
    return S_OK;
  });
}

IFACEMETHODIMP MfaCredential::GetFieldState(DWORD dwFieldID,
                                            CREDENTIAL_PROVIDER_FIELD_STATE* pcpfs,
                                            CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE* pcpfis) {
  if (dwFieldID >= MFA_FIELD_NUM_FIELDS || pcpfs == nullptr || pcpfis == nullptr) {
    return E_INVALIDARG;
  }
  std::lock_guard lock(m_lock);
  *pcpfs = m_rgFieldStatePairs[dwFieldID].cpfs;
  *pcpfis = m_rgFieldStatePairs[dwFieldID].cpfis;
  return S_OK;
}

IFACEMETHODIMP MfaCredential::GetStringValue(DWORD dwFieldID, LPWSTR* ppsz) {
  if (dwFieldID >= MFA_FIELD_NUM_FIELDS || ppsz == nullptr) return E_INVALIDARG;
  std::lock_guard lock(m_lock);
  return SHStrDupW(m_rgFieldStrings[dwFieldID], ppsz);
}

// The tile image is a bitmap resource of the module.
IFACEMETHODIMP MfaCredential::GetBitmapValue(DWORD dwFieldID, HBITMAP* phbmp) {
  if (dwFieldID != MFA_FIELD_TILEIMAGE || phbmp == nullptr) return E_INVALIDARG;
  HBITMAP bitmap = LoadBitmapW(g_hInstance, MAKEINTRESOURCEW(IDB_TILE_IMAGE));
  if (bitmap == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  *phbmp = bitmap;
  return S_OK;
}

IFACEMETHODIMP MfaCredential::GetCheckboxValue(DWORD, BOOL*, LPWSTR*) { return E_NOTIMPL; }

IFACEMETHODIMP MfaCredential::GetSubmitButtonValue(DWORD dwFieldID, DWORD* pdwAdjacentTo) {
  if (dwFieldID != MFA_FIELD_SUBMIT_BUTTON || pdwAdjacentTo == nullptr) return E_INVALIDARG;
  std::lock_guard lock(m_lock);
  *pdwAdjacentTo = m_authState == 0 ? MFA_FIELD_USERNAME : MFA_FIELD_MFA_ANSWER;
  return S_OK;
}

IFACEMETHODIMP MfaCredential::GetComboBoxValueCount(DWORD, DWORD* pcItems, DWORD* pdwSelectedItem) {
  LOG_VERBOSE("MfaCredential::GetComboBoxValueCount", "Entered");
  // The items are appended through the credential events as challenges arrive.
  if (pcItems != nullptr) *pcItems = 0;
  if (pdwSelectedItem != nullptr) *pdwSelectedItem = 0;
  return S_OK;
}

IFACEMETHODIMP MfaCredential::GetComboBoxValueAt(DWORD, DWORD, LPWSTR* ppszItem) {
  LOG_VERBOSE("MfaCredential::GetComboBoxValueAt", "Entered");
  if (ppszItem != nullptr) *ppszItem = nullptr;
  return S_OK;
}

IFACEMETHODIMP MfaCredential::SetStringValue(DWORD dwFieldID, LPCWSTR psz) {
  if (dwFieldID >= MFA_FIELD_NUM_FIELDS) return E_INVALIDARG;
  std::lock_guard lock(m_lock);
  auto type = m_rgCredProvFieldDescriptors[dwFieldID].cpft;
  if (type != CPFT_EDIT_TEXT && type != CPFT_PASSWORD_TEXT) return E_INVALIDARG;
  CoTaskMemFree(m_rgFieldStrings[dwFieldID]);
  m_rgFieldStrings[dwFieldID] = nullptr;
  return SHStrDupW(psz, &m_rgFieldStrings[dwFieldID]);
}

IFACEMETHODIMP MfaCredential::SetCheckboxValue(DWORD, BOOL) { return E_NOTIMPL; }

IFACEMETHODIMP MfaCredential::SetComboBoxSelectedValue(DWORD dwFieldID, DWORD dwSelectedItem) {
  return Guarded([&] {
    if (dwFieldID != MFA_FIELD_MFA_OPTION) return S_OK;
    std::lock_guard lock(m_lock);
    LOG_DEBUG("MfaCredential::SetComboBoxSelectedValue",
              "Combo selection for field %d changing from %d to %d", MFA_FIELD_MFA_OPTION,
              m_selectedMechanism, dwSelectedItem);
    m_selectedMechanism = dwSelectedItem;
    auto* ev = m_pCredProvCredentialEvents;
    if (ev == nullptr || dwSelectedItem >= m_currentMechanisms.size()) return S_OK;
    const ChallengeMechanism& m = m_currentMechanisms[dwSelectedItem];
    if (m.AnswerType == WSTR("Text")) {
      ev->SetFieldState(this, MFA_FIELD_MFA_ANSWER, CPFS_DISPLAY_IN_SELECTED_TILE);
      ev->SetFieldSubmitButton(this, MFA_FIELD_SUBMIT_BUTTON, MFA_FIELD_MFA_ANSWER);
      ev->SetFieldState(this, MFA_FIELD_MFA_DESC, CPFS_DISPLAY_IN_SELECTED_TILE);
      SetFieldTextAndSend(MFA_FIELD_MFA_DESC, m.PromptMechChosen.c_str());
      ev->SetFieldInteractiveState(this, MFA_FIELD_MFA_ANSWER, CPFIS_FOCUSED);
    } else {
      ev->SetFieldState(this, MFA_FIELD_MFA_DESC, CPFS_HIDDEN);
      ev->SetFieldState(this, MFA_FIELD_MFA_ANSWER, CPFS_HIDDEN);
      ev->SetFieldSubmitButton(this, MFA_FIELD_SUBMIT_BUTTON, MFA_FIELD_MFA_OPTION);
    }
    return S_OK;
  });
}

IFACEMETHODIMP MfaCredential::CommandLinkClicked(DWORD dwFieldID) {
  return Guarded([&] {
    LOG_VERBOSE("MfaCredential::CommandLinkClicked", "Entered");
    if (dwFieldID != MFA_FIELD_START_OVER_LINK) return E_INVALIDARG;
    StopAsyncThread();
    std::lock_guard lock(m_lock);
    SetFieldTextAndSend(MFA_FIELD_USERNAME, WSTR(""));
    UpdateUI(0);
    SetAuthState(0, true);
    return S_OK;
  });
}

LPCWSTR MfaCredential::SetFieldText(DWORD field, LPCWSTR text) {
  std::lock_guard lock(m_lock);
  CoTaskMemFree(m_rgFieldStrings[field]);
  m_rgFieldStrings[field] = nullptr;
  SHStrDupW(text, &m_rgFieldStrings[field]);
  return m_rgFieldStrings[field];
}

void MfaCredential::SetFieldTextAndSend(DWORD field, LPCWSTR text) {
  std::lock_guard lock(m_lock);
  LPCWSTR stored = SetFieldText(field, text);
  if (m_pCredProvCredentialEvents != nullptr) {
    m_pCredProvCredentialEvents->SetFieldString(this, field, stored != nullptr ? stored : text);
  }
}

void MfaCredential::ClearConversation() {
  LOG_DEBUG("MfaCredential::SetAuthState", "Clearing local state");
  m_currentMechanisms.clear();
  m_errorText.clear();
  m_sessionId.clear();
  m_user.clear();
  m_password.clear();
  m_upAnswer.clear();
  m_autoMagicPwLogin = false;
  AutoRdpLogin = false;
  if (m_rgFieldStrings[MFA_FIELD_PASSWORD] != nullptr) {
    SetFieldTextAndSend(MFA_FIELD_PASSWORD, WSTR(""));
  }
}

void MfaCredential::SetAuthState(int auth_state, bool notify) {
  {
    std::lock_guard lock(m_lock);
    LOG_DEBUG("MfaCredential::SetAuthState", "Moving from auth state %d to %d", m_authState,
              auth_state);
    m_authState = auth_state;
    if (auth_state == 0) ClearConversation();
  }
  if (notify) CredentialsChanged();
}

void MfaCredential::Fail(const WString& text) {
  {
    std::lock_guard lock(m_lock);
    LOG_ERROR("MfaCredential::Fail", "Fail: %s", text.c_str());
    m_errorText = text;
    SetAuthState(2, false);
  }
  CredentialsChanged();
}

void MfaCredential::ShowUiState(int ui_state) {
  if (ui_state == 2 || ui_state == 4) {
    {
      std::lock_guard lock(m_lock);
      m_uiState = ui_state == 2 ? 6 : 7;
    }
    CredentialsChanged();
    return;
  }
  UpdateUI(ui_state);
}

void MfaCredential::ResetPendingPasswordChange() {
  std::lock_guard lock(m_lock);
  if (m_authState == 6 || m_authState == 7) {
    SetAuthState(0, false);
    m_uiState = 0;
  }
}

void MfaCredential::StartAsyncThread() {
  StopAsyncThread();
  std::lock_guard lock(m_lock);
  m_polling = true;
  try {
    m_asyncThread = std::make_unique<std::thread>([this] { AsyncThread(); });
  } catch (...) {
    m_polling = false;
    Fail(kGenericFailure);
  }
}

void MfaCredential::StopAsyncThread() {
  std::unique_ptr<std::thread> worker;
  {
    std::lock_guard lock(m_lock);
    m_polling = false;
    worker = std::move(m_asyncThread);
  }
  if (!worker || !worker->joinable()) return;
  if (worker->get_id() == std::this_thread::get_id()) {
    worker->detach();
  } else {
    worker->join();
  }
}

bool MfaCredential::IsAgentRunning() {
  try {
    PipeClient probe(kLogonPipeName);
    return true;
  } catch (...) {
    return false;
  }
}

int MfaCredential::AuthState() {
  std::lock_guard lock(m_lock);
  return m_authState;
}
int MfaCredential::UiState() {
  std::lock_guard lock(m_lock);
  return m_uiState;
}
WString MfaCredential::UserName() {
  std::lock_guard lock(m_lock);
  return m_user;
}
WString MfaCredential::Password() {
  std::lock_guard lock(m_lock);
  return m_password;
}
WString MfaCredential::ErrorText() {
  std::lock_guard lock(m_lock);
  return m_errorText;
}
WString MfaCredential::SessionId() {
  std::lock_guard lock(m_lock);
  return m_sessionId;
}
WString MfaCredential::FieldText(DWORD field) {
  std::lock_guard lock(m_lock);
  if (field >= MFA_FIELD_NUM_FIELDS || m_rgFieldStrings[field] == nullptr) return {};
  return m_rgFieldStrings[field];
}
std::vector<ChallengeMechanism> MfaCredential::CurrentMechanisms() {
  std::lock_guard lock(m_lock);
  return m_currentMechanisms;
}

}  // namespace credprovider
