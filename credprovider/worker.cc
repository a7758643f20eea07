// The tile's worker: one exchange of the multi-factor conversation per run, on its own thread,
// so that the logon user interface never waits for the service. Results reach the screen by
// re-enumeration: the worker records the UI state to show and asks for CredentialsChanged.
#include <stdexcept>

#include "credprovider/credential.h"
#include "credprovider/debug_log.h"
#include "credprovider/util.h"

namespace credprovider {
namespace {
constexpr const char* kMethod = "MfaCredential::AsyncThread";
}  // namespace

void MfaCredential::AsyncThread() {
  try {
    int state = AuthState();
    LOG_DEBUG(kMethod, "Current auth state: %d", state);
    PipeClient pipe(kLogonPipeName);
    if (state == 0) {
      RunInitAuth(pipe);
    } else if (state == 1) {
      RunChallengeResponse(pipe);
    }
  } catch (const std::exception& e) {
    Fail(Util::Utf8ToWide(e.what()));
  } catch (...) {
    Fail(kGenericFailure);
  }
}

void MfaCredential::RunInitAuth(PipeClient& pipe) {
  InitAuthMessage request;
  request.m_user = UserName();
  request.m_pipe = &pipe;
  Send(request);
  AuthReplyMessage reply;
  reply.m_pipe = &pipe;
  reply.Read();
  if (!reply.m_success) {
    Fail(reply.m_message);
    return;
  }
  bool rdp_shortcut = false;
  {
    std::lock_guard lock(m_lock);
    LOG_DEBUG(kMethod, "Got %d challenges", static_cast<int>(reply.m_challenges.size()));
    m_sessionId = reply.m_sessionId;
    m_selectedMechanism = 0;
    m_challenges = reply.m_challenges;
    if (m_challenges.empty() || m_challenges.front().empty()) {
      // Fail below, outside the lock's scope of this block.
    } else {
      m_currentMechanisms = m_challenges.front();
      rdp_shortcut = m_challenges.size() == 1 && m_currentMechanisms.size() == 1 &&
                     m_currentMechanisms[0].Name == WSTR("UP") && AutoRdpLogin &&
                     !m_password.empty();
    }
  }
  if (reply.m_challenges.empty() || reply.m_challenges.front().empty()) {
    Fail(kGenericFailure);
    return;
  }
  if (rdp_shortcut) {
    LOG_DEBUG(kMethod, "Auth policy disabled, auto login for RDP stored cred");
    SetAuthState(3, true);
    return;
  }
  SetAuthState(1, true);
  ShowUiState(2);
}

void MfaCredential::RunChallengeResponse(PipeClient& pipe) {
  ChallengeResponseMessage request;
  bool nothing_to_answer = false;
  {
    std::lock_guard lock(m_lock);
    // Never index outside the list.
    nothing_to_answer = m_selectedMechanism >= m_currentMechanisms.size();
  }
  if (nothing_to_answer) {
    Fail(kGenericFailure);
    return;
  }
  {
    std::lock_guard lock(m_lock);
    if (m_selectedMechanism >= m_currentMechanisms.size()) return;
    const ChallengeMechanism& m = m_currentMechanisms[m_selectedMechanism];
    request.m_sessionId = m_sessionId;
    request.m_mechanismId = m.MechanismId;
    WString answer = m_rgFieldStrings[MFA_FIELD_MFA_ANSWER] ? m_rgFieldStrings[MFA_FIELD_MFA_ANSWER]
                                                            : WSTR("");
    if (m.AnswerType == WSTR("Text")) {
      request.m_action = 0;
      request.m_answer = answer;
      if (m.Name == WSTR("UP")) m_upAnswer = answer;
    } else if (m.AnswerType == WSTR("StartTextOob")) {
      request.m_action = answer.empty() ? 1 : 0;
      request.m_answer = answer;
    } else if (m.AnswerType == WSTR("StartOob")) {
      request.m_action = 1;
    } else {
      request.m_action = 0;
    }
  }
  request.m_pipe = &pipe;
  Send(request);
  AuthReplyMessage reply;
  reply.m_pipe = &pipe;
  reply.Read();
  if (!reply.m_success) {
    Fail(reply.m_message);
    return;
  }
  if (reply.m_summary == WSTR("LoginSuccess")) {
    LOG_DEBUG(kMethod, "Challenges complete - login is a go");
    LoginStep(reply);
  } else if (reply.m_summary == WSTR("NewPackage")) {
    LOG_DEBUG(kMethod, "Challenge response success, new challenge list has %d challenges",
              static_cast<int>(reply.m_challenges.size()));
    NewListStep(reply);
  } else if (reply.m_summary == WSTR("StartNextChallenge")) {
    LOG_DEBUG(kMethod, "Challenge response success, start next challenge");
    NextChallengeStep();
  } else if (reply.m_summary == WSTR("OobPending")) {
    request.m_action = 2;
    do {
      Sleep(1000);
      LOG_DEBUG(kMethod, "Summary response: %s -> Polling", reply.m_summary.c_str());
      Send(request);
      reply.Read();
    } while (reply.m_success && reply.m_summary == WSTR("OobPending") && m_polling);
    if (!m_polling) {
      LOG_DEBUG(kMethod, "Polling cancelled");
      return;
    }
    if (!reply.m_success) {
      Fail(reply.m_message);
    } else if (reply.m_summary == WSTR("NewPackage")) {
      LOG_DEBUG(kMethod, "OOB response success, new challenge list has %d challenges",
                static_cast<int>(reply.m_challenges.size()));
      NewListStep(reply);
    } else if (reply.m_summary == WSTR("StartNextChallenge")) {
      LOG_DEBUG(kMethod, "OOB response success, start next challenge");
      NextChallengeStep();
    } else if (reply.m_summary == WSTR("LoginSuccess")) {
      LOG_DEBUG(kMethod, "OOB Challenges complete - login is a go");
      LoginStep(reply);
    } else {
      Fail(reply.m_message);
    }
  } else {
    Fail(reply.m_message);
  }
}

void MfaCredential::NewListStep(const AuthReplyMessage& reply) {
  bool reset = false;
  {
    std::lock_guard lock(m_lock);
    m_selectedMechanism = 0;
    m_challenges = reply.m_challenges;
    if (!m_challenges.empty() && !m_challenges.front().empty()) {
      m_currentMechanisms = m_challenges.front();
      reset = m_currentMechanisms[0].Name == WSTR("RESET");
    }
  }
  if (reply.m_challenges.empty() || reply.m_challenges.front().empty()) {
    Fail(kGenericFailure);
    return;
  }
  if (reset) {
    Fail(WSTR("Your password has expired. Please contact administrator."));
    return;
  }
  SetAuthState(1, true);
  ShowUiState(2);
}

void MfaCredential::NextChallengeStep() {
  bool none = false;
  {
    std::lock_guard lock(m_lock);
    m_selectedMechanism = 0;
    if (!m_challenges.empty()) m_challenges.erase(m_challenges.begin());
    none = m_challenges.empty() || m_challenges.front().empty();
    if (!none) m_currentMechanisms = m_challenges.front();
  }
  if (none) {
    Fail(kGenericFailure);
    return;
  }
  SetAuthState(1, true);
  ShowUiState(2);
}

void MfaCredential::LoginStep(const AuthReplyMessage& reply) {
  bool need_password = false;
  {
    std::lock_guard lock(m_lock);
    m_user = reply.m_user;
    if (!(AutoRdpLogin && reply.m_password.empty())) m_password = reply.m_password;
    if (m_password.empty()) m_password = m_upAnswer;
    need_password = m_password.empty();
    if (need_password) m_uiState = 7;  // the Windows password entry, shown at re-enumeration
  }
  SetAuthState(need_password ? 5 : 3, true);
}

}  // namespace credprovider
