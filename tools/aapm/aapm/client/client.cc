#include "tools/aapm/aapm/client/client.h"

#include <string>

#include "lrpc/lrpc2/session.h"
#include "platform/logging/logging.h"

namespace aapm::client {
namespace {

const char kShort[] = "Response shorter than expected";
const char kBadStatusType[] = "Bad type for status response";
const char kWrongTypeFromCloud[] = "Wrong type received from cloud";
const char kWrongType[] = "Wrong type received";

std::string TypeName(const lrpc::Value& v) { return std::string(lrpc::KindName(v)); }

// Value 1 of a refusal: its text, or the fixed error when the service sent anything else.
core::Error RefusalOf(const lrpc::ValueList& reply) {
  if (const auto* text = std::get_if<std::string>(&reply[1])) return core::Error(*text);
  return core::Error(kWrongTypeFromCloud);
}

// Value `at` of a set reply as a list of texts: nil is an empty list.
core::Result<std::vector<std::string>> SetReplyList(const lrpc::ValueList& reply, size_t at) {
  if (reply.size() <= at) return core::Error(kShort);
  const lrpc::Value& v = reply[at];
  if (std::holds_alternative<lrpc::Nil>(v)) return std::vector<std::string>{};
  if (const auto* list = std::get_if<lrpc::StringList>(&v)) return *list;
  logging::Errorf("Wrong type received Expected string actual %s", TypeName(v));
  return core::Error(kWrongTypeFromCloud);
}

}  // namespace

core::Result<common::SecretStringData> ReadCheckoutReply(const lrpc::ValueList& reply) {
  if (reply.size() < 3) return core::Error(kShort);
  const auto* status = std::get_if<int32_t>(&reply[0]);
  if (status == nullptr) return core::Error("Wrong type of status received from cloud");
  if (*status != LRPC2_WRELL_SUCCESS) return RefusalOf(reply);
  logging::Debug("Response received");
  const auto* secret = std::get_if<common::SecretStringData>(&reply[2]);
  if (secret == nullptr) {
    logging::Errorf("Wrong type received Expected SecretString actual %s", TypeName(reply[2]));
    return core::Error("Wrong result type received from cloud");
  }
  if (secret->empty()) {
    logging::Error("Empty password not supported");
    return core::Error("Empty password not supported");
  }
  return *secret;
}

core::Status ReadDeleteReply(const lrpc::ValueList& reply) {
  if (reply.empty()) return core::Error(kShort);
  const auto* status = std::get_if<int32_t>(&reply[0]);
  if (status == nullptr) return core::Error(kBadStatusType);
  if (*status != LRPC2_WRELL_SUCCESS) {
    if (reply.size() < 2) return core::Error(kShort);
    return RefusalOf(reply);
  }
  logging::Debug("Response received");
  return core::Ok();
}

RotateResult ReadRotateReply(const lrpc::ValueList& reply) {
  if (reply.size() < 3) return {core::Error(kShort), {}};
  const auto* status = std::get_if<int32_t>(&reply[0]);
  if (status == nullptr) return {core::Error(kBadStatusType), {}};
  if (*status == LRPC2_WRELL_SUCCESS) {
    logging::Debug("Response received");
    return {core::Ok(), {}};
  }
  const auto* text = std::get_if<std::string>(&reply[1]);
  if (text == nullptr) {
    logging::Errorf("Wrong type received Expected string actual %s", TypeName(reply[1]));
    return {core::Error(kWrongType), {}};
  }
  const auto* details = std::get_if<lrpc::StringList>(&reply[2]);
  if (details == nullptr) {
    logging::Errorf("Wrong type received Expected []string actual %s", TypeName(reply[2]));
    return {core::Error(kWrongType), {}};
  }
  return {core::Error(*text), *details};
}

SetAccountResult ReadSetAccountReply(const lrpc::ValueList& reply) {
  if (reply.size() < 2) return {core::Error(kShort), {}};
  const auto* status = std::get_if<int32_t>(&reply[0]);
  if (status == nullptr) return {core::Error(kBadStatusType), {}};
  logging::Debug("Response received");
  std::string text;
  if (const auto* s = std::get_if<std::string>(&reply[1])) {
    text = *s;
  } else if (!std::holds_alternative<lrpc::Nil>(reply[1])) {
    logging::Errorf("Wrong type received Expected string actual %s", TypeName(reply[1]));
    return {core::Error(kWrongTypeFromCloud), {}};
  }
  core::Result<std::vector<std::string>> messages = SetReplyList(reply, 2);
  if (!messages.ok()) return {messages.error(), {}};
  core::Result<std::vector<std::string>> details = SetReplyList(reply, 3);
  if (!details.ok()) return {details.error(), {}};
  auto [warnings, mismatch] = errors::GenerateWarnings(*messages, *details);
  if (mismatch) {
    logging::Warn("Failed to get warning details: Internal error");
    logging::Debug("The lengths of the messages and details do not match");
  }
  if (*status == LRPC2_WRELL_SUCCESS) return {core::Ok(), std::move(warnings)};
  return {core::Error(text), std::move(warnings)};
}

core::Result<common::SecretStringData> AapmClientData::CheckoutPassword(const std::string& resource,
                                                                        const std::string& account,
                                                                        uint32_t lifetime,
                                                                        uint32_t type) {
  ASSIGN_OR_RETURN(lrpc::ValueList reply,
                   lrpc::DoRequest(*cl, kCheckoutPasswordMsg, {resource, account, lifetime, type}));
  return ReadCheckoutReply(reply);
}

core::Status AapmClientData::Close() {
  (void)cl->Close();
  return core::Ok();
}

core::Status AapmClientData::DeleteAccount(const std::string& account) {
  ASSIGN_OR_RETURN(lrpc::ValueList reply, lrpc::DoRequest(*cl, kDeleteAccountMsg, {account}));
  return ReadDeleteReply(reply);
}

RotateResult AapmClientData::RotatePassword(const std::string& resource, const std::string& account,
                                            uint32_t type, bool force) {
  core::Result<lrpc::ValueList> reply =
      lrpc::DoRequest(*cl, kRotatePasswordMsg, {resource, account, type, force});
  if (!reply.ok()) return {reply.error(), {}};
  return ReadRotateReply(*reply);
}

SetAccountResult AapmClientData::SetAccount(const common::SecretStringData& json) {
  core::Result<lrpc::ValueList> reply = lrpc::DoRequest(*cl, kSetAccountMsg, {json});
  if (!reply.ok()) return {reply.error(), {}};
  return ReadSetAccountReply(*reply);
}

std::unique_ptr<AapmClient> AapmConnection(const std::string& endpoint) {
  std::unique_ptr<lrpc::MessageClient> session = lrpc2::NewLrpc2ClientSession(endpoint);
  if (!session) {
    logging::Error("Client error: Cannot create client object");
    return nullptr;
  }
  if (core::Status connected = session->Connect(); !connected.ok()) {
    logging::Errorf("Can't connect to  LRPC server %v", connected.error());
    return nullptr;
  }
  return CreateAapmConnectionWithClient(std::move(session));
}

std::unique_ptr<AapmClient> CreateAapmConnectionWithClient(
    std::unique_ptr<lrpc::MessageClient> cl) {
  if (!cl) {
    logging::Error("Error while creating aapm connection with client");
    return nullptr;
  }
  return std::make_unique<AapmClientData>(std::move(cl));
}

core::Result<TargetName> ParseTargetName(std::string_view name, std::string_view type_name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) {
    if (type_name == "system") return TargetName{std::string(name), ""};
  } else if (slash != 0 && slash != name.size() - 1) {
    return TargetName{std::string(name.substr(slash + 1)), std::string(name.substr(0, slash))};
  }
  return errors::ERR_BAD_TARGET_NAME_FORMAT.AsError();
}

}  // namespace aapm::client
