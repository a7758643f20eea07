// The tile's transitions on the logon user interface's side: selection, submission (the
// conversation, the rescue rule, the logon, the password change) and the result of a logon.
#include "credprovider/com_guard.h"
#include "credprovider/credential.h"
#include "credprovider/debug_log.h"

namespace credprovider {
namespace {

constexpr const WCHAR* kPasswordsDiffer = WSTR("Password does not match the confirm password.");
constexpr const WCHAR* kExpiredOnUnlock =
    WSTR("Your password has expired. To change the password, click OK, return to the lock "
         "screen, click Switch user, and then sign in.");
// The service counts as down only once the computer has been up this long: before, it may
// still be starting.
constexpr DWORD kRescueAfterMs = 30000;
// STATUS_PASSWORD_CHANGE_REQUIRED, which not every SDK's ntstatus.h declares.
constexpr NTSTATUS kPasswordChangeRequired = static_cast<NTSTATUS>(0xC000030C);

// A fresh copy for the caller, who frees it; null when none can be made.
LPWSTR CopyForCaller(const WCHAR* text) {
  LPWSTR out = nullptr;
  if (FAILED(SHStrDupW(text, &out))) return nullptr;
  return out;
}

}  // namespace

IFACEMETHODIMP MfaCredential::SetSelected(BOOL* pbAutoLogon) {
  return Guarded([&] {
    LOG_VERBOSE("MfaCredential::SetSelected", "Entered");
    if (pbAutoLogon != nullptr) *pbAutoLogon = FALSE;
    std::lock_guard lock(m_lock);
    if (m_uiState == 6) {
      UpdateUI(2);
      return S_OK;
    }
    if (m_uiState == 7) {
      UpdateUI(4);
      return S_OK;
    }
    if (m_autoMagicPwLogin) {
      LOG_DEBUG("MfaCredential::SetSelected", "m_autoMagicPwIn on");
      SetAuthState(3, false);
      UpdateUI(1);
    }
    if (AutoRdpLogin && AutoRdpLocalUser) {
      LOG_DEBUG("MfaCredential::SetSelected", "Auto rdp local user login directly");
      SetAuthState(3, false);
      UpdateUI(1);
    }
    if (m_authState == 6) {
      UpdateUI(5);
      SetAuthState(7, false);
      return S_OK;
    }
    if (m_authState == 2 || m_authState == 3) {
      LOG_DEBUG("MfaCredential::SetSelected", "pbAutoLogon on");
      if (pbAutoLogon != nullptr) *pbAutoLogon = TRUE;
    }
    UpdateUI(m_uiState);
    return S_OK;
  });
}

IFACEMETHODIMP MfaCredential::GetSerialization(
    CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE* pcpgsr,
    CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcs, LPWSTR* ppszOptionalStatusText,
    CREDENTIAL_PROVIDER_STATUS_ICON* pcpsiOptionalStatusIcon) {
  return Guarded([&]() -> HRESULT {
    if (pcpgsr == nullptr || pcpcs == nullptr) return E_INVALIDARG;
    LOG_VERBOSE("MfaCredential::GetSerialization", "Entered");
    bool magic = false, rdp_local = false;
    int state = 0;
    {
      std::lock_guard lock(m_lock);
      magic = m_autoMagicPwLogin;
      rdp_local = AutoRdpLogin && AutoRdpLocalUser;
      state = m_authState;
    }
    LOG_DEBUG("MfaCredential::GetSerialization", "m_autoMagicPwLogin: %s", Flag(magic));
    if (magic || rdp_local) {
      if (rdp_local) {
        LOG_DEBUG("MfaCredential::GetSerialization",
                  "GetSerialization: Auto rdp local user login directly");
      }
      return SerializeLogon(pcpgsr, pcpcs);
    }
    *pcpgsr = CPGSR_NO_CREDENTIAL_NOT_FINISHED;
    auto status_text = [&](const WCHAR* text) {
      if (ppszOptionalStatusText != nullptr) *ppszOptionalStatusText = CopyForCaller(text);
    };
    switch (state) {
      case 0:
      case 1:
        UpdateUI(1);
        Submit(state);
        return S_OK;
      case 2: {
        WString error = ErrorText();
        *pcpgsr = CPGSR_NO_CREDENTIAL_FINISHED;
        if (pcpsiOptionalStatusIcon != nullptr) *pcpsiOptionalStatusIcon = CPSI_ERROR;
        status_text(error.c_str());
        std::lock_guard lock(m_lock);
        SetAuthState(0, false);
        UpdateUI(0);
        return S_FALSE;
      }
      case 3:
        return SerializeLogon(pcpgsr, pcpcs);
      case 4:
        HandleRescueUserLogin();
        return S_OK;
      case 5: {
        WString password = FieldText(MFA_FIELD_PASSWORD);
        {
          std::lock_guard lock(m_lock);
          m_password = password;
        }
        SecureZeroMemory(password.data(), password.size() * sizeof(WCHAR));
        SetAuthState(3, true);
        return S_OK;
      }
      case 7: {
        // Compared exactly: a new password that differs from its confirmation only in letter
        // case (Caps Lock) is not what the user meant to set.
        WString fresh = FieldText(MFA_FIELD_NEW_PASSWORD);
        WString confirm = FieldText(MFA_FIELD_CONFIRM_PASSWORD);
        bool same = fresh == confirm;
        SecureZeroMemory(fresh.data(), fresh.size() * sizeof(WCHAR));
        SecureZeroMemory(confirm.data(), confirm.size() * sizeof(WCHAR));
        if (same) {
          SerializeChangePassword(pcpgsr, pcpcs);
        } else {
          status_text(kPasswordsDiffer);
        }
        return S_OK;
      }
      default:
        return S_OK;
    }
  });
}

// A submission in states 0 and 1: the rescue rule, then the worker.
void MfaCredential::Submit(int state) {
  if (state == 0) {
    if (!IsAgentRunning() && GetTickCount() > kRescueAfterMs) {
      LOG_VERBOSE("MfaCredential::GetSerialization",
                  "Agent is not running, set to rescue login mode.");
      std::lock_guard lock(m_lock);
      SetAuthState(4, false);
      m_uiState = 4;
      UpdateUI(4);
      return;
    }
    WString normalized = NormalizeUsername(FieldText(MFA_FIELD_USERNAME));
    std::lock_guard lock(m_lock);
    m_user = normalized;
  } else {
    std::lock_guard lock(m_lock);
    if (m_selectedMechanism < m_currentMechanisms.size() &&
        m_currentMechanisms[m_selectedMechanism].AnswerType == WSTR("StartTextOob") &&
        FieldText(MFA_FIELD_MFA_ANSWER).empty()) {
      UpdateUI(3);
    }
  }
  StartAsyncThread();
}

IFACEMETHODIMP MfaCredential::ReportResult(NTSTATUS ntsStatus, NTSTATUS ntsSubstatus,
                                           LPWSTR* ppszOptionalStatusText,
                                           CREDENTIAL_PROVIDER_STATUS_ICON*) {
  return Guarded([&] {
    LOG_VERBOSE("MfaCredential::ReportResult", "ReportResult: Entered");
    std::lock_guard lock(m_lock);
    const WCHAR* text = nullptr;
    if (ntsStatus < 0) {
      bool expired = ntsStatus == STATUS_PASSWORD_MUST_CHANGE ||
                     ntsStatus == STATUS_PASSWORD_EXPIRED ||
                     ntsStatus == kPasswordChangeRequired ||
                     ntsSubstatus == STATUS_PASSWORD_EXPIRED;
      if (expired) {
        if (m_unlock) {
          text = kExpiredOnUnlock;
        } else {
          SetAuthState(6, false);
        }
      } else if (m_authState == 7) {
        SetAuthState(6, false);
      } else {
        text = kGenericFailure;
      }
    } else if (m_authState == 7) {
      SetAuthState(0, false);
      m_uiState = 0;
      UpdateUI(0);
    }
    if (!m_errorText.empty()) text = m_errorText.c_str();
    if (text != nullptr && ppszOptionalStatusText != nullptr) {
      *ppszOptionalStatusText = CopyForCaller(text);
    }
    return S_OK;
  });
}

}  // namespace credprovider
