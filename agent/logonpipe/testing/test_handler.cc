#include "agent/logonpipe/testing/test_handler.h"

#include <charconv>

#include "core/format.h"

namespace agent::testing {

namespace {

bool Consume(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

size_t Number(std::string_view s) {
  size_t n = 0;
  std::from_chars(s.data(), s.data() + s.size(), n);
  return std::min<size_t>(n, 300);
}

}  // namespace

ChallengeResult MakeChallenge(std::string session_id, size_t challenges, size_t mechanisms) {
  ChallengeResult r;
  r.Success = true;
  r.Summary = "NewPackage";
  r.SessionId = std::move(session_id);
  r.TenantId = "TENANT1";
  for (size_t i = 0; i < challenges; ++i) {
    Challenge c;
    for (size_t j = 0; j < mechanisms; ++j) {
      std::string id = core::Format("m%d.%d", i, j);
      c.Mechanisms.push_back({"UP", "Password", "Enter Password", "Text", id});
    }
    r.Challenges.push_back(std::move(c));
  }
  return r;
}

TestHandler::TestHandler(std::unique_ptr<Stream> connection, Received* received,
                         ReadDurationSource read_duration)
    : connectionHandlerBase(std::move(connection), std::move(read_duration)), received_(received) {
  RegisterMessage(kMsgInitAuth, "InitAuth", [this] { return InitAuth(); });
  RegisterMessage(kMsgChallengeResponse, "ChallengeResponse",
                  [this] { return ChallengeResponse(); });
  RegisterMessage(kMsgMagicPasswordTrade, "MagicPasswordTrade",
                  [this] { return MagicPasswordTrade(); });
}

void TestHandler::Count() {
  if (received_ != nullptr) received_->Request();
}

void TestHandler::Record(const std::string& field) {
  if (received_ != nullptr) received_->Add(field);
}

core::Status TestHandler::InitAuth() {
  Count();
  ASSIGN_OR_RETURN(std::string user, readTrimString());
  Record(user);
  std::string_view rest = user;
  if (Consume(rest, "fail:")) {
    writeBackChallengeFail(rest);
  } else if (Consume(rest, "login:")) {
    writeBackSuccessLogin("", rest, "");
  } else if (Consume(rest, "local:")) {
    writeBackPasswordOnlyChallenge(rest);
  } else if (Consume(rest, "lists:")) {
    size_t colon = rest.find(':');
    size_t n = Number(rest.substr(0, colon));
    size_t m = colon == std::string_view::npos ? 1 : Number(rest.substr(colon + 1));
    // Enough to pass the count byte's limit either way, small enough to stay quick.
    if (n > 0 && n * m > 2000) m = 2000 / n;
    writeBackChallengeAnswer(MakeChallenge("lists", n, m));
  } else if (user == "error") {
    return core::Error("cloud call failed");
  } else if (user == "silent") {
    return core::Ok();
  } else {
    writeBackChallengeAnswer(MakeChallenge(user, 1, 2));
  }
  return core::Ok();
}

core::Status TestHandler::ChallengeResponse() {
  Count();
  ASSIGN_OR_RETURN(int8_t action, readActionCode());
  ASSIGN_OR_RETURN(std::string session_id, readTrimString());
  ASSIGN_OR_RETURN(std::string mechanism_id, readTrimString());
  ASSIGN_OR_RETURN(std::string answer, readTrimString());
  Record(core::Format("action %d %s", action, ActionText(action)));
  Record(session_id);
  Record(mechanism_id);
  Record(answer);
  if (mechanism_id == "SimplePassword") {
    writeBackSuccessLogin("", session_id, answer);
  } else if (mechanism_id == "fail") {
    ChallengeResult r;
    r.Message = answer;
    writeBackChallengeAnswer(r);
  } else {
    ChallengeResult r = MakeChallenge(session_id, 1, 1);
    r.Summary = "StartNextChallenge";
    r.ClientMessage = std::string(ActionText(action));
    r.Challenges[0].Mechanisms[0].MechanismId = mechanism_id;
    writeBackChallengeAnswer(r);
  }
  return core::Ok();
}

core::Status TestHandler::MagicPasswordTrade() {
  Count();
  ASSIGN_OR_RETURN(std::string user, readTrimString());
  ASSIGN_OR_RETURN(std::string password, readTrimString());
  Record(user);
  if (password.find(":_KNYUX:EBWX_:") == std::string::npos) {
    writeBackChallengeFail("Invalid OTP handshake");
  } else {
    writeBackSuccessLogin("Display", user, "");
  }
  return core::Ok();
}

}  // namespace agent::testing
