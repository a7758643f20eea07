// The provider's requests and the service's reply on the logon pipe: each request writes its
// fields after its id, and the one reply class reads either form of the reply.
#pragma once

#include <vector>

#include "credprovider/pipe_client.h"
#include "platform/win32.h"

namespace credprovider {

// One mechanism of a challenge, as the service sends it.
struct ChallengeMechanism {
  WString Name;
  WString PromptSelectMech;
  WString PromptMechChosen;
  WString AnswerType;
  WString MechanismId;
};
using Challenge = std::vector<ChallengeMechanism>;

// Messages are local values of their own class, never deleted through a Message pointer.
class Message {
 public:
  explicit Message(int id) : m_id(id) {}
  virtual void Write() = 0;
  virtual void Read() = 0;

  PipeClient* m_pipe = nullptr;  // not owned
  int m_id;

 protected:
  ~Message() = default;
};

class InitAuthMessage : public Message {
 public:
  InitAuthMessage() : Message(1) {}
  void Write() override;
  void Read() override {}

  WString m_user;
};

class ChallengeResponseMessage : public Message {
 public:
  ChallengeResponseMessage() : Message(2) {}
  void Write() override;
  void Read() override {}

  int m_action = 0;  // 0 answer, 1 start out-of-band, 2 poll
  WString m_sessionId;
  WString m_mechanismId;
  WString m_answer;
};

class MagicPasswordMessage : public Message {
 public:
  MagicPasswordMessage() : Message(3) {}
  void Write() override;
  void Read() override {}

  WString m_user;
  WString m_password;
};

class AuthReplyMessage : public Message {
 public:
  AuthReplyMessage() : Message(-1) {}
  void Write() override {}
  // Reads one reply. A reply during which any read failed is a failure with no message and no
  // challenges: a cut User or Password line must never be taken for a logon.
  void Read() override;

  bool m_success = false;
  WString m_message;
  WString m_sessionId;
  WString m_tenantId;
  WString m_summary;
  std::vector<Challenge> m_challenges;
  WString m_displayName;
  WString m_user;
  WString m_password;
};

ChallengeMechanism ReadMechanism(PipeClient& pipe);

// Writes the request's id, then its fields.
void Send(Message& request);

}  // namespace credprovider
