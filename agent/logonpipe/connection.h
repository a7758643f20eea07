// The service side of one logon pipe connection: the message loop, the field readers and the
// reply writers that the request handlers use.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/logonpipe/stream.h"
#include "agent/logonpipe/wire.h"
#include "core/result.h"

namespace agent {

// One mechanism of a challenge as the reply carries it (five lines, in this order).
struct ChallengeMechanism {
  std::string Name;
  std::string PromptSelectMech;
  std::string PromptMechChosen;
  std::string AnswerType;
  std::string MechanismId;
};

struct Challenge {
  std::vector<ChallengeMechanism> Mechanisms;
};

// What a challenge reply is written from: a cloud answer, or one the service makes itself.
struct ChallengeResult {
  bool Success = false;
  std::string Message;  // the failure text, when Success is false
  std::string ClientMessage;
  std::string Summary;
  std::string SessionId;
  std::string TenantId;
  std::vector<Challenge> Challenges;
};

// A list longer than a count byte can say is cut to this many entries.
inline constexpr size_t kMaxListEntries = 255;

// Reads "maxReadDurationSeconds"; a value of zero or less, or none, means 30 seconds; more than
// 30 days counts as 30 days.
std::chrono::seconds ReadDurationSetting();

class connectionHandlerBase {
 public:
  // Reads its own fields from the connection, writes its reply itself; an error ends the
  // connection.
  using MessageHandler = std::function<core::Status()>;
  // The read time of one message; the service reads the setting once per connection.
  using ReadDurationSource = std::function<std::chrono::seconds()>;

  // Registers the Log handler; the other requests are added by the handler built over this.
  explicit connectionHandlerBase(std::unique_ptr<Stream> connection,
                                 ReadDurationSource read_duration = ReadDurationSetting);
  virtual ~connectionHandlerBase();
  connectionHandlerBase(const connectionHandlerBase&) = delete;
  connectionHandlerBase& operator=(const connectionHandlerBase&) = delete;

  // Serves messages until the client closes, a read fails or its deadline passes, or a
  // handler fails; then closes the connection.
  void handleConnection();

  void RegisterMessage(int16_t id, std::string name, MessageHandler handler);

  // One line without its line feed; on failure the partial text is dropped.
  core::Result<std::string> readTrimString();
  core::Result<uint8_t> readByte();
  // The action code of ChallengeResponse, a signed byte.
  core::Result<int8_t> readActionCode();

  void writeBackSuccessLogin(std::string_view display_name, std::string_view user,
                             std::string_view password);
  void writeBackChallengeFail(std::string_view message);
  void writeBackChallengeAnswer(const ChallengeResult& result);
  void writeBackPasswordOnlyChallenge(std::string_view user);

  const std::string& remote_addr() const { return remote_addr_; }

 protected:
  std::map<int16_t, MessageHandler> messageDispatch;
  std::map<int16_t, std::string> messageName;

 private:
  core::Status handleMessageLog();
  void WriteChallengeForm(std::string_view message, std::string_view summary,
                          std::string_view session_id, std::string_view tenant_id,
                          const std::vector<Challenge>& challenges);

  std::unique_ptr<Stream> connection_;
  ReadDurationSource read_duration_;
  std::string remote_addr_;
  BufferedReader reader_;
  BufferedWriter writer_;
};

}  // namespace agent
