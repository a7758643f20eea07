#include "credprovider/messages.h"

namespace credprovider {

void InitAuthMessage::Write() { m_pipe->WriteLine(m_user); }

void ChallengeResponseMessage::Write() {
  m_pipe->WriteUint8(static_cast<BYTE>(m_action & 0xFF));
  m_pipe->WriteLine(m_sessionId);
  m_pipe->WriteLine(m_mechanismId);
  m_pipe->WriteLine(m_answer);
}

void MagicPasswordMessage::Write() {
  m_pipe->WriteLine(m_user);
  m_pipe->WriteLine(m_password);
}

ChallengeMechanism ReadMechanism(PipeClient& pipe) {
  ChallengeMechanism m;
  m.Name = pipe.ReadLine();
  m.PromptSelectMech = pipe.ReadLine();
  m.PromptMechChosen = pipe.ReadLine();
  m.AnswerType = pipe.ReadLine();
  m.MechanismId = pipe.ReadLine();
  return m;
}

void AuthReplyMessage::Read() {
  m_challenges.clear();
  m_pipe->ClearReadFailed();
  m_success = m_pipe->ReadBool();
  m_message = m_pipe->ReadLine();
  m_summary = m_pipe->ReadLine();
  if (m_summary == WSTR("LoginSuccess")) {
    m_displayName = m_pipe->ReadLine();
    m_user = m_pipe->ReadLine();
    m_password = m_pipe->ReadLine();
  } else {
    m_sessionId = m_pipe->ReadLine();
    m_tenantId = m_pipe->ReadLine();
    BYTE count = m_pipe->ReadUint8();
    for (BYTE i = 0; i < count && !m_pipe->ReadFailed(); ++i) {
      Challenge challenge;
      BYTE mechanisms = m_pipe->ReadUint8();
      for (BYTE j = 0; j < mechanisms && !m_pipe->ReadFailed(); ++j) {
        challenge.push_back(ReadMechanism(*m_pipe));
      }
      m_challenges.push_back(std::move(challenge));
    }
  }
  if (m_pipe->ReadFailed()) {
    m_success = false;
    m_message.clear();
    m_summary.clear();
    m_sessionId.clear();
    m_tenantId.clear();
    m_challenges.clear();
    m_displayName.clear();
    m_user.clear();
    m_password.clear();
  }
}

void Send(Message& request) {
  request.m_pipe->WriteUint16(static_cast<USHORT>(request.m_id));
  request.Write();
}

}  // namespace credprovider
