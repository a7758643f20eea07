// The multi-factor operations of the cloud client: start an authentication (interactive or on
// demand), advance it one mechanism at a time, and trade a one-time code for its user.
#include "platform/logging/logging.h"
#include "rest/cloudclient.h"
#include "rest/mfa_records.h"

namespace rest {
namespace {

core::Result<std::optional<ChallengeResponseResult>> DecodeStart(
    const core::Result<std::string>& body) {
  if (!body.ok()) return body.error();
  logging::Debugf("Raw reply :'%s'", *body);
  ASSIGN_OR_RETURN(ChallengeResponseResult result, DecodeChallengeResponseResult(*body));
  return std::optional<ChallengeResponseResult>(std::move(result));
}

// Removes the one-time code header on every way out, so that no later request of the client
// carries it.
class HeaderForOneCall {
 public:
  HeaderForOneCall(std::map<std::string, std::string>& headers, std::string name,
                   const std::string& value)
      : headers_(headers), name_(std::move(name)) {
    headers_[name_] = value;
  }
  ~HeaderForOneCall() { headers_.erase(name_); }
  HeaderForOneCall(const HeaderForOneCall&) = delete;
  HeaderForOneCall& operator=(const HeaderForOneCall&) = delete;

 private:
  std::map<std::string, std::string>& headers_;
  std::string name_;
};

}  // namespace

core::Result<std::optional<ChallengeResponseResult>> CloudClientData::StartOnDemandChallenge(
    const std::string& user, const std::string& policyModifier,
    const std::optional<std::vector<std::string>>& scopes, const std::optional<TextMap>& extra,
    const ChallengeContext& context) {
  nlohmann::json args = nlohmann::json::object();
  args["User"] = user;
  args["PolicyModifier"] = policyModifier;
  if (scopes && !scopes->empty()) args["ScopesRequest"] = *scopes;
  if (extra) {
    for (const auto& [name, value] : *extra) args[name] = value;
  }
  if (context) {
    args["context"] = *context ? nlohmann::json(**context) : nlohmann::json(nullptr);
  }
  logging::Debugf("Auth on behalf of: %s -> calling /security/ondemandchallenge", user);
  return DecodeStart(callRawAPI("/security/ondemandchallenge", args));
}

core::Result<std::optional<ChallengeResponseResult>> CloudClientData::StartAuthentication(
    const std::string& user) {
  nlohmann::json args = {{"User", user}, {"Version", "1.0"}};
  logging::Debugf("Auth on behalf of: %s -> calling /security/startauthentication", user);
  return DecodeStart(callRawAPI("/security/startauthentication", args));
}

core::Result<AdvanceAuthenticationResult> CloudClientData::AdvanceAuthentication(
    const std::string& sessionId, const std::string& mechanismId, const std::string& action,
    const std::optional<common::SecretStringData>& answer) {
  // Neither the request nor the reply is logged: one carries the answer, the other the user's
  // access token.
  nlohmann::json args = {
      {"SessionId", sessionId}, {"MechanismId", mechanismId}, {"Action", action}};
  if (answer && !answer->ClearText().empty()) args["Answer"] = answer->ClearText();
  ASSIGN_OR_RETURN(std::string body, callRawAPI("/security/advanceauthentication", args));
  ASSIGN_OR_RETURN(ChallengeResponseResult challenge, DecodeChallengeResponseResult(body));

  AdvanceAuthenticationResult out;
  if (challenge.success && challenge.Result.Summary == kSummaryLoginSuccess) {
    logging::Debugf("AdvanceAuthentication: LoginSuccess response");
    auto login = DecodeSuccessfulChallengeLoginResult(body);
    if (!login.ok()) {
      out.challenge = std::move(challenge);
      out.error = login.error();
      return out;
    }
    out.login = login->Result;
    return out;
  }
  if (challenge.success && challenge.Result.Summary == kSummaryNoncommitalSuccess) {
    logging::Debugf("AdvanceAuthentication: NoncommitalSuccess response");
    ASSIGN_OR_RETURN(ResetPasswordResult reset, DecodeResetPasswordResult(body));
    out.challenge = std::move(challenge);
    out.error = core::Error(reset.Result.ClientMessage);
    return out;
  }
  logging::Debugf("AdvanceAuthentication:  Other responses: Success: %v. Summary: %v",
                  challenge.success, challenge.Result.Summary);
  out.challenge = std::move(challenge);
  return out;
}

core::Result<NamePair> CloudClientData::TradeOtcForUsername(const std::string& code) {
  HeaderForOneCall header(client.Headers, "OneTimePass", code);
  logging::Debugf("Trading OTC in via usrmgmt controller");
  ASSIGN_OR_RETURN(restapi::GenericMapResponse reply,
                   callGenericMapAPI("usermgmt/getuserinfo", std::nullopt));
  if (!reply.Success) {
    return core::Errorf("Unable to call getuserinfo with OTC -> %s", reply.Message);
  }
  const nlohmann::json& result = reply.TypedResult;
  auto name = result.find("Name");
  auto display = result.find("DisplayName");
  if (name == result.end() || !name->is_string() || display == result.end() ||
      !display->is_string()) {
    return core::Error("getuserinfo with OTC returned no user name and display name");
  }
  return NamePair{name->get<std::string>(), display->get<std::string>()};
}

}  // namespace rest
