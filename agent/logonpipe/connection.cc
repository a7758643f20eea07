#include "agent/logonpipe/connection.h"

#include <exception>

#include "platform/logging/logging.h"
#include "settings/store.h"

namespace agent {

namespace {
constexpr std::chrono::seconds kDefaultReadDuration{30};
constexpr std::chrono::seconds kMaxReadDuration{30 * 24 * 3600};
}  // namespace

std::chrono::seconds ReadDurationSetting() {
  auto setting =
      settings::GetIntSettingWithDefault("maxReadDurationSeconds", kDefaultReadDuration.count());
  if (setting.value <= 0) return kDefaultReadDuration;
  // Bounded so that the deadline can neither overflow the clock nor outlast one wait.
  return std::chrono::seconds(std::min<int64_t>(setting.value, kMaxReadDuration.count()));
}

connectionHandlerBase::connectionHandlerBase(std::unique_ptr<Stream> connection,
                                             ReadDurationSource read_duration)
    : connection_(std::move(connection)),
      read_duration_(std::move(read_duration)),
      remote_addr_(connection_->RemoteAddr()),
      reader_(*connection_),
      writer_(*connection_) {
  RegisterMessage(kMsgLog, "Log", [this] { return handleMessageLog(); });
}

connectionHandlerBase::~connectionHandlerBase() = default;

void connectionHandlerBase::RegisterMessage(int16_t id, std::string name, MessageHandler handler) {
  messageDispatch[id] = std::move(handler);
  messageName[id] = std::move(name);
}

void connectionHandlerBase::handleConnection() {
  logging::Debugf("Handling new connection: %s", remote_addr_);
  std::chrono::seconds duration = kDefaultReadDuration;
  if (read_duration_) {
    duration = read_duration_();
    if (duration <= std::chrono::seconds::zero()) duration = kDefaultReadDuration;
  }
  for (;;) {
    connection_->SetReadDeadline(Clock::now() + duration);
    auto id = reader_.ReadMessageId();
    if (!id.ok()) {
      if (id.error().text() == "EOF") {
        logging::Debug("Client disconnected");
      } else {
        logging::Debugf("Error while reading from client: %v", id.error());
      }
      break;
    }
    auto handler = messageDispatch.find(*id);
    if (handler == messageDispatch.end()) {
      // Nothing more of the message is read: its next two bytes are taken as the next id.
      logging::Debugf("No such message type %d", *id);
      continue;
    }
    logging::Debugf("Handling message type %d => %s", *id, messageName[*id]);
    core::Status status;
    try {
      status = handler->second();
    } catch (const std::exception& e) {
      status = core::Error(e.what());
    } catch (...) {
      status = core::Error("unknown exception");
    }
    if (!status.ok()) {
      logging::Debugf("Error while handling message type %d: %v", *id, status.error());
      break;
    }
  }
  logging::Debugf("Closing connection: %s", remote_addr_);
  (void)connection_->Close();
}

core::Result<std::string> connectionHandlerBase::readTrimString() {
  return reader_.ReadLine(kMaxFieldLine);
}

core::Result<uint8_t> connectionHandlerBase::readByte() { return reader_.ReadByte(); }

core::Result<int8_t> connectionHandlerBase::readActionCode() {
  ASSIGN_OR_RETURN(uint8_t b, reader_.ReadByte());
  return static_cast<int8_t>(b);
}

core::Status connectionHandlerBase::handleMessageLog() {
  ASSIGN_OR_RETURN(std::string text, reader_.ReadLine(kMaxLogLine, /*keep_line_feed=*/true));
  logging::Debugf("[%s]: %s", remote_addr_, text);
  return core::Ok();
}

void connectionHandlerBase::writeBackSuccessLogin(std::string_view display_name,
                                                  std::string_view user,
                                                  std::string_view password) {
  writer_.WriteByte(1);
  writer_.WriteLine("");
  writer_.WriteLine("LoginSuccess");
  writer_.WriteLine(display_name);
  writer_.WriteLine(user);
  writer_.WriteLine(password);
  writer_.Flush();
}

void connectionHandlerBase::WriteChallengeForm(std::string_view message, std::string_view summary,
                                               std::string_view session_id,
                                               std::string_view tenant_id,
                                               const std::vector<Challenge>& challenges) {
  writer_.WriteLine(message);
  writer_.WriteLine(summary);
  writer_.WriteLine(session_id);
  writer_.WriteLine(tenant_id);
  // The counts are single bytes: longer lists are cut so that each count matches what follows.
  size_t count = std::min(challenges.size(), kMaxListEntries);
  writer_.WriteByte(static_cast<uint8_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const auto& mechanisms = challenges[i].Mechanisms;
    size_t m = std::min(mechanisms.size(), kMaxListEntries);
    writer_.WriteByte(static_cast<uint8_t>(m));
    for (size_t j = 0; j < m; ++j) {
      writer_.WriteLine(mechanisms[j].Name);
      writer_.WriteLine(mechanisms[j].PromptSelectMech);
      writer_.WriteLine(mechanisms[j].PromptMechChosen);
      writer_.WriteLine(mechanisms[j].AnswerType);
      writer_.WriteLine(mechanisms[j].MechanismId);
    }
  }
}

void connectionHandlerBase::writeBackChallengeFail(std::string_view message) {
  writer_.WriteByte(0);
  WriteChallengeForm(message, "", "", "", {});
  writer_.Flush();
}

void connectionHandlerBase::writeBackChallengeAnswer(const ChallengeResult& result) {
  if (!result.Success) {
    writeBackChallengeFail(result.Message);
    return;
  }
  writer_.WriteByte(1);
  WriteChallengeForm(result.ClientMessage, result.Summary, result.SessionId, result.TenantId,
                     result.Challenges);
  writer_.Flush();
}

void connectionHandlerBase::writeBackPasswordOnlyChallenge(std::string_view user) {
  writer_.WriteByte(1);
  std::vector<Challenge> challenges(1);
  challenges[0].Mechanisms.push_back(
      {"Password", "Password", "Enter Password", "Text", "SimplePassword"});
  WriteChallengeForm("", "NewPackage", user, "Local", challenges);
  writer_.Flush();
}

}  // namespace agent
