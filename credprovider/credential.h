// The provider's one logon tile: a credential of the logon user interface with fifteen fields,
// an authentication state (where the multi-factor conversation stands) and a UI state (which
// fields are shown), and at most one worker thread that talks to the service.
//
// One recursive lock guards the states, the conversation, the field texts, the worker's
// thread object, the polling flag and both event sinks. The worker changes the tile only under
// it and never holds it while it talks to the pipe or sleeps; stopping the worker joins it
// outside the lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "credprovider/fields.h"
#include "credprovider/messages.h"
#include "platform/win32.h"

namespace credprovider {

// Frees COM task memory; null is ignored.
struct CoTaskMemDeleter {
  void operator()(void* p) const {
    if (p != nullptr) CoTaskMemFree(p);
  }
};

class MfaCredential : public ICredentialProviderCredential {
 public:
  MfaCredential();

  // IUnknown
  IFACEMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  IFACEMETHODIMP_(ULONG) AddRef() override;
  IFACEMETHODIMP_(ULONG) Release() override;

  // ICredentialProviderCredential
  IFACEMETHODIMP Advise(ICredentialProviderCredentialEvents* pcpce) override;
  IFACEMETHODIMP UnAdvise() override;
  IFACEMETHODIMP SetSelected(BOOL* pbAutoLogon) override;
  IFACEMETHODIMP SetDeselected() override;
  IFACEMETHODIMP GetFieldState(DWORD dwFieldID, CREDENTIAL_PROVIDER_FIELD_STATE* pcpfs,
                               CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE* pcpfis) override;
  IFACEMETHODIMP GetStringValue(DWORD dwFieldID, LPWSTR* ppsz) override;
  IFACEMETHODIMP GetBitmapValue(DWORD dwFieldID, HBITMAP* phbmp) override;
  IFACEMETHODIMP GetCheckboxValue(DWORD dwFieldID, BOOL* pbChecked, LPWSTR* ppszLabel) override;
  IFACEMETHODIMP GetSubmitButtonValue(DWORD dwFieldID, DWORD* pdwAdjacentTo) override;
  IFACEMETHODIMP GetComboBoxValueCount(DWORD dwFieldID, DWORD* pcItems,
                                       DWORD* pdwSelectedItem) override;
  IFACEMETHODIMP GetComboBoxValueAt(DWORD dwFieldID, DWORD dwItem, LPWSTR* ppszItem) override;
  IFACEMETHODIMP SetStringValue(DWORD dwFieldID, LPCWSTR psz) override;
  IFACEMETHODIMP SetCheckboxValue(DWORD dwFieldID, BOOL bChecked) override;
  IFACEMETHODIMP SetComboBoxSelectedValue(DWORD dwFieldID, DWORD dwSelectedItem) override;
  IFACEMETHODIMP CommandLinkClicked(DWORD dwFieldID) override;
  IFACEMETHODIMP GetSerialization(CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE* pcpgsr,
                                  CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcs,
                                  LPWSTR* ppszOptionalStatusText,
                                  CREDENTIAL_PROVIDER_STATUS_ICON* pcpsiOptionalStatusIcon) override;
  IFACEMETHODIMP ReportResult(NTSTATUS ntsStatus, NTSTATUS ntsSubstatus,
                              LPWSTR* ppszOptionalStatusText,
                              CREDENTIAL_PROVIDER_STATUS_ICON* pcpsiOptionalStatusIcon) override;
  virtual ~MfaCredential();

  // Always S_OK; a label that cannot be copied leaves it and the later fields empty.
  HRESULT Initialize(CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus,
                     const CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR* rgcpfd,
                     const FIELD_STATE_PAIR* rgfsp, bool unlock, bool autoMagicPwLogin,
                     bool autoRdpLogin, bool autoRdpLocalUser, PCWSTR user, PCWSTR password,
                     PCWSTR error_text);

  // The provider's event sink, for CredentialsChanged: handed over and dropped by the provider.
  void SetProviderEvents(ICredentialProviderEvents* events, UINT_PTR context);
  void ClearProviderEvents();

  // The tile's states and what the worker and the provider ask of them.
  void UpdateUI(int ui_state);
  void ShowUiState(int ui_state);
  void SetAuthState(int auth_state, bool notify);
  void Fail(const WString& text);
  void CredentialsChanged();
  // A pending password change is dropped on a later usage scenario.
  void ResetPendingPasswordChange();

  // The worker: the start stops the earlier one first.
  void StartAsyncThread();
  void StopAsyncThread();
  // Whether the service's pipe can be opened (a connect, closed at once).
  static bool IsAgentRunning();

  // User names.
  WString NormalizeUsername(const WString& name);
  void ParseUsername(PWSTR* user, PWSTR* domain, PWSTR* upn);
  static WString DisplayName(const WString& name);

  // Logon serializations of the tile's user name and password.
  HRESULT SerializeLogon(CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE* pcpgsr,
                         CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcs);
  void SerializeChangePassword(CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE* pcpgsr,
                               CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcs);

  // The rescue logon, while the service cannot be reached: only an administrator of this
  // computer goes on to the logon (authentication state 3); anyone else is refused.
  void HandleRescueUserLogin();

  // Read-outs for the provider and for tests; each takes the lock.
  int AuthState();
  int UiState();
  WString UserName();
  WString Password();
  WString ErrorText();
  WString SessionId();
  WString FieldText(DWORD field);
  std::vector<ChallengeMechanism> CurrentMechanisms();

 private:
  void AsyncThread();
  void Submit(int auth_state);
  void RunInitAuth(PipeClient& pipe);
  void RunChallengeResponse(PipeClient& pipe);
  void NewListStep(const AuthReplyMessage& reply);
  void NextChallengeStep();
  void LoginStep(const AuthReplyMessage& reply);
  void ShowMechanismChoice();
  // Stores `text` as the field's own text; gives the stored copy (null when the copy failed).
  LPCWSTR SetFieldText(DWORD field, LPCWSTR text);
  // Stores and sends `text` to the credential events (when held).
  void SetFieldTextAndSend(DWORD field, LPCWSTR text);
  void ClearConversation();
  void ApplyLayout(int ui_state);

  ULONG m_cRef = 1;
  ICredentialProviderCredentialEvents* m_pCredProvCredentialEvents = nullptr;
  ICredentialProviderCredentialEvents2* m_pCredProvCredentialEvents2 = nullptr;
  CREDENTIAL_PROVIDER_USAGE_SCENARIO m_cpus = CPUS_INVALID;
  CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR m_rgCredProvFieldDescriptors[MFA_FIELD_NUM_FIELDS] = {};
  FIELD_STATE_PAIR m_rgFieldStatePairs[MFA_FIELD_NUM_FIELDS] = {};
  PWSTR m_rgFieldStrings[MFA_FIELD_NUM_FIELDS] = {};
  int m_uiState = 0;
  int m_authState = 0;
  std::unique_ptr<std::thread> m_asyncThread;
  ICredentialProviderEvents* m_pProviderEvents = nullptr;
  UINT_PTR m_upAdviseContext = 0;
  WString m_errorText;
  std::recursive_mutex m_lock;
  std::atomic<bool> m_polling{false};
  bool m_autoMagicPwLogin = false;
  bool AutoRdpLogin = false;
  bool AutoRdpLocalUser = false;
  bool m_unlock = false;
  bool m_compatibleMode = true;
  WString m_sessionId;
  std::vector<Challenge> m_challenges;
  std::vector<ChallengeMechanism> m_currentMechanisms;
  DWORD m_selectedMechanism = 0;
  DWORD m_comboItemCount = 0;
  WString m_user;
  WString m_password;
  WString m_upAnswer;
};

// The texts the tile shows: a failed conversation (two blanks after the first full stop), and
// a refused rescue logon.
inline constexpr const WCHAR* kGenericFailure =
    WSTR("Authentication (login or challenge) has failed.  Please try again or contact your "
         "system administrator.");
inline constexpr const WCHAR* kRescueRefused =
    WSTR("You are not authorized to login in rescue mode. Please contact administrator.");

}  // namespace credprovider
