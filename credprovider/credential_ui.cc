// The tile's layouts: which fields each UI state shows, applied through the credential events.
// A text the tile sends to a field is also stored as that field's text, so that what the user
// sees and what a later step reads agree (an answer field emptied for the next mechanism is
// empty, a user name that Start over cleared is gone).
#include "credprovider/credential.h"
#include "credprovider/debug_log.h"
#include "credprovider/util.h"

namespace credprovider {
namespace {
constexpr const WCHAR* kConnecting = WSTR("Connecting to the authentication service...");
}  // namespace

void MfaCredential::UpdateUI(int ui_state) {
  std::lock_guard lock(m_lock);
  LOG_DEBUG("MfaCredential::UpdateUI", "Moving from ui state %d to %d", m_uiState, ui_state);
  m_uiState = ui_state;
  if (m_pCredProvCredentialEvents == nullptr) {
    LOG_DEBUG("MfaCredential::UpdateUI", "No callback handle yet, no UI update");
    return;
  }
  auto* ev = m_pCredProvCredentialEvents;
  auto* ev2 = m_pCredProvCredentialEvents2;
  if (ev2 != nullptr) ev2->BeginFieldUpdates();
  for (DWORD i = 0; i < MFA_FIELD_NUM_FIELDS; ++i) ev->SetFieldState(this, i, CPFS_HIDDEN);
  m_rgFieldStatePairs[MFA_FIELD_USERNAME].cpfs = CPFS_HIDDEN;
  ev->SetFieldState(this, MFA_FIELD_TILEIMAGE, CPFS_DISPLAY_IN_BOTH);
  ev->SetFieldState(this, MFA_FIELD_LARGE_TEXT, CPFS_DISPLAY_IN_SELECTED_TILE);
  ev->SetFieldState(this, MFA_FIELD_MFA_LABEL, CPFS_DISPLAY_IN_SELECTED_TILE);
  ApplyLayout(ui_state);
  if (ev2 != nullptr) ev2->EndFieldUpdates();
}

void MfaCredential::ApplyLayout(int ui_state) {
  auto* ev = m_pCredProvCredentialEvents;
  auto show = [&](DWORD f) { ev->SetFieldState(this, f, CPFS_DISPLAY_IN_SELECTED_TILE); };
  auto focus = [&](DWORD f) { ev->SetFieldInteractiveState(this, f, CPFIS_FOCUSED); };
  auto submit_beside = [&](DWORD f) { ev->SetFieldSubmitButton(this, MFA_FIELD_SUBMIT_BUTTON, f); };
  switch (ui_state) {
    case 0:
      if (m_cpus == CPUS_UNLOCK_WORKSTATION) {
        WString name = Util::GetCurrentSessionUserFullName();
        WString cloud = Util::GetCloudUserName(name);
        if (!cloud.empty()) name = cloud;
        SetFieldTextAndSend(MFA_FIELD_USERNAME, name.c_str());
        SetFieldTextAndSend(MFA_FIELD_LARGE_TEXT, DisplayName(name).c_str());
        ev->SetFieldState(this, MFA_FIELD_USERNAME, CPFS_HIDDEN);
        m_user = name;
        submit_beside(MFA_FIELD_LARGE_TEXT);
        show(MFA_FIELD_SUBMIT_BUTTON);
      } else {
        show(MFA_FIELD_USERNAME);
        submit_beside(MFA_FIELD_USERNAME);
        show(MFA_FIELD_START_OVER_LINK);
        show(MFA_FIELD_SUBMIT_BUTTON);
      }
      break;
    case 1:
      show(MFA_FIELD_MFA_PROGRESS);
      SetFieldTextAndSend(MFA_FIELD_MFA_PROGRESS, kConnecting);
      break;
    case 2:
      ShowMechanismChoice();
      break;
    case 3:
      show(MFA_FIELD_MFA_PROGRESS);
      SetFieldTextAndSend(MFA_FIELD_MFA_PROGRESS, kConnecting);
      if (m_selectedMechanism < m_currentMechanisms.size() &&
          m_currentMechanisms[m_selectedMechanism].AnswerType == WSTR("StartTextOob")) {
        SetFieldTextAndSend(MFA_FIELD_MFA_ANSWER, WSTR(""));
        show(MFA_FIELD_MFA_ANSWER);
        show(MFA_FIELD_SUBMIT_BUTTON);
        submit_beside(MFA_FIELD_MFA_ANSWER);
        show(MFA_FIELD_MFA_DESC);
        SetFieldTextAndSend(MFA_FIELD_MFA_DESC,
                            m_currentMechanisms[m_selectedMechanism].PromptMechChosen.c_str());
        focus(MFA_FIELD_MFA_ANSWER);
      }
      show(MFA_FIELD_START_OVER_LINK);
      break;
    case 4:
      show(MFA_FIELD_PASSWORD);
      focus(MFA_FIELD_PASSWORD);
      submit_beside(MFA_FIELD_PASSWORD);
      show(MFA_FIELD_SUBMIT_BUTTON);
      show(MFA_FIELD_START_OVER_LINK);
      break;
    case 5:
      show(MFA_FIELD_PASSWORD);
      focus(MFA_FIELD_PASSWORD);
      show(MFA_FIELD_NEW_PASSWORD);
      ev->SetFieldInteractiveState(this, MFA_FIELD_NEW_PASSWORD, CPFIS_NONE);
      show(MFA_FIELD_CONFIRM_PASSWORD);
      submit_beside(MFA_FIELD_CONFIRM_PASSWORD);
      show(MFA_FIELD_SUBMIT_BUTTON);
      break;
    default:
      break;
  }
}

void MfaCredential::ShowMechanismChoice() {
  auto* ev = m_pCredProvCredentialEvents;
  auto* ev2 = m_pCredProvCredentialEvents2;
  auto show = [&](DWORD f) { ev->SetFieldState(this, f, CPFS_DISPLAY_IN_SELECTED_TILE); };
  auto hide = [&](DWORD f) { ev->SetFieldState(this, f, CPFS_HIDDEN); };
  if (!m_user.empty()) SetFieldTextAndSend(MFA_FIELD_LARGE_TEXT, DisplayName(m_user).c_str());
  SetFieldTextAndSend(MFA_FIELD_MFA_ANSWER, WSTR(""));
  show(MFA_FIELD_SUBMIT_BUTTON);
  if (m_comboItemCount != 0) {
    LOG_DEBUG("MfaCredential::UpdateUI", "Clearing %d items from combo", m_comboItemCount);
    if (ev2 != nullptr) {
      ev2->EndFieldUpdates();
      ev2->BeginFieldUpdates();
    }
    for (DWORD i = 0; i < m_comboItemCount; ++i) {
      ev->DeleteFieldComboBoxItem(this, MFA_FIELD_MFA_OPTION, 0);
    }
    if (ev2 != nullptr) {
      ev2->EndFieldUpdates();
      ev2->BeginFieldUpdates();
    }
  }
  DWORD count = static_cast<DWORD>(m_currentMechanisms.size());
  m_comboItemCount = count;
  if (count == 1) m_selectedMechanism = 0;
  show(MFA_FIELD_MFA_TEXT);
  SetFieldTextAndSend(MFA_FIELD_MFA_TEXT, WSTR("Authentication Method"));
  show(MFA_FIELD_MFA_OPTION);
  ev->SetFieldSubmitButton(this, MFA_FIELD_SUBMIT_BUTTON, MFA_FIELD_MFA_OPTION);
  LOG_DEBUG("MfaCredential::UpdateUI", "Adding %d items to combo", count);
  for (const auto& m : m_currentMechanisms) {
    LOG_DEBUG("MfaCredential::UpdateUI", "Adding %s", m.PromptSelectMech.c_str());
    SetFieldText(MFA_FIELD_MFA_OPTION, m.PromptSelectMech.c_str());
    ev->AppendFieldComboBoxItem(this, MFA_FIELD_MFA_OPTION, m.PromptSelectMech.c_str());
    ev->SetFieldInteractiveState(this, MFA_FIELD_MFA_OPTION, CPFIS_FOCUSED);
  }
  if (m_selectedMechanism >= count) {
    show(MFA_FIELD_START_OVER_LINK);
    return;
  }
  const ChallengeMechanism& selected = m_currentMechanisms[m_selectedMechanism];
  if (selected.AnswerType == WSTR("Text")) {
    show(MFA_FIELD_MFA_ANSWER);
    ev->SetFieldSubmitButton(this, MFA_FIELD_SUBMIT_BUTTON, MFA_FIELD_MFA_ANSWER);
    show(MFA_FIELD_MFA_DESC);
    SetFieldTextAndSend(MFA_FIELD_MFA_DESC, selected.PromptMechChosen.c_str());
    ev->SetFieldInteractiveState(this, MFA_FIELD_MFA_ANSWER, CPFIS_FOCUSED);
    if (count == 1) {
      // A single text mechanism is its prompt and the answer field only.
      hide(MFA_FIELD_MFA_TEXT);
      hide(MFA_FIELD_MFA_OPTION);
    }
  } else {
    hide(MFA_FIELD_MFA_DESC);
  }
  ev->SetFieldComboBoxSelectedItem(this, MFA_FIELD_MFA_OPTION, m_selectedMechanism + 1);
  ev->SetFieldComboBoxSelectedItem(this, MFA_FIELD_MFA_OPTION, m_selectedMechanism);
  show(MFA_FIELD_START_OVER_LINK);
}

}  // namespace credprovider
