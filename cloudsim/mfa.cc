#include "cloudsim/mfa.h"

#include <nlohmann/json.hpp>

namespace cloudsim {
namespace {

using Json = nlohmann::json;

Reply JsonReply(bool success, const Json& result, const std::string& message) {
  return EnvelopeReply(success, result.is_null() ? std::string() : result.dump(), message);
}

Reply BadRequest(const std::string& message) {
  Reply r = EnvelopeReply(false, "", message);
  r.status = 400;
  return r;
}

// The body as an object whose `keys` are texts, or the reason it is not one.
std::string ParseBody(const Request& req, const std::vector<std::string>& keys, Json& out) {
  out = Json::parse(req.body, nullptr, false);
  if (out.is_discarded() || !out.is_object()) return "The request body is not a JSON object";
  for (const auto& k : keys) {
    if (!out.contains(k) || !out[k].is_string()) return "Missing or malformed " + k;
  }
  return "";
}

}  // namespace

MfaService::MfaService(Server& server, Tenant& tenant) {
  server.Handle("POST", "/security/startauthentication",
                [this](const Request& req) { return Start(req, false); });
  tenant.HandleAuthorized("/security/ondemandchallenge",
                          [this](const Request& req) { return Start(req, true); });
  server.Handle("POST", "/security/advanceauthentication",
                [this](const Request& req) { return Advance(req); });
  server.Handle("POST", "/usermgmt/getuserinfo",
                [this](const Request& req) { return GetUserInfo(req); });
}

void MfaService::AddUser(MfaUser user) {
  std::lock_guard lock(mu_);
  std::string name = user.name;
  users_[name] = std::move(user);
}

void MfaService::AddOneTimeCode(const std::string& code, const std::string& user_name,
                                const std::string& display_name) {
  std::lock_guard lock(mu_);
  codes_[code] = {user_name, display_name};
}

std::vector<std::string> MfaService::UserTokens() const {
  std::lock_guard lock(mu_);
  return tokens_;
}

std::string MfaService::UserOfToken(const std::string& token) const {
  std::lock_guard lock(mu_);
  auto it = token_users_.find(token);
  return it == token_users_.end() ? std::string() : it->second;
}

std::vector<std::string> MfaService::WebSessions() const {
  std::lock_guard lock(mu_);
  return web_sessions_;
}

std::optional<MfaUser> MfaService::UserOfWebSession(const std::string& session) const {
  std::lock_guard lock(mu_);
  auto it = session_users_.find(session);
  if (it == session_users_.end()) return std::nullopt;
  auto user = users_.find(it->second);
  if (user == users_.end()) return std::nullopt;
  return user->second;
}

Reply MfaService::Start(const Request& req, bool on_demand) {
  Json body;
  std::string bad = ParseBody(req,
                              on_demand ? std::vector<std::string>{"User", "PolicyModifier"}
                                        : std::vector<std::string>{"User", "Version"},
                              body);
  if (!bad.empty()) return BadRequest(bad);
  if (!on_demand && body["Version"] != "1.0") return BadRequest("Unsupported version");
  if (on_demand && body.contains("ScopesRequest") && !body["ScopesRequest"].is_array()) {
    return BadRequest("Malformed ScopesRequest");
  }
  if (on_demand && body.contains("context") && !body["context"].is_object() &&
      !body["context"].is_null()) {
    return BadRequest("Malformed context");
  }
  std::lock_guard lock(mu_);
  auto it = users_.find(body["User"].get<std::string>());
  if (it == users_.end()) return JsonReply(false, nullptr, "Unknown user");
  MfaUser& user = it->second;
  if (!user.pod_fqdn.empty()) {
    if (req.listener != user.pod_fqdn || user.pod_redirects > 0) {
      if (req.listener == user.pod_fqdn) --user.pod_redirects;
      return JsonReply(true, {{"PodFqdn", user.pod_fqdn}}, "");
    }
  }

  std::string session_id = "session-" + std::to_string(next_++);
  sessions_[session_id] = Session{user.name, 0, {}};
  Json challenges = Json::array();
  for (size_t c = 0; c < user.challenges.size(); ++c) {
    Json mechs = Json::array();
    for (size_t m = 0; m < user.challenges[c].size(); ++m) {
      const MfaMechanism& mech = user.challenges[c][m];
      mechs.push_back({{"Name", mech.name},
                       {"PromptSelectMech", mech.prompt_select},
                       {"PromptMechChosen", mech.prompt_chosen},
                       {"AnswerType", mech.answer_type},
                       {"MechanismId", "mech-" + std::to_string(c) + "-" + std::to_string(m)},
                       {"Enrolled", true}});
    }
    challenges.push_back({{"Mechanisms", mechs}});
  }
  return JsonReply(true,
                   {{"Summary", "NewPackage"},
                    {"SessionId", session_id},
                    {"TenantId", "TENANT1"},
                    {"Challenges", challenges},
                    {"ClientHints", {{"ChallengeForPasswordReset", false}}}},
                   "");
}

Reply MfaService::Fail(const std::string& session_id, const std::string& message) {
  sessions_.erase(session_id);
  return JsonReply(false, {{"Summary", "Failure"}}, message);
}

Reply MfaService::ChallengeMet(const std::string& session_id, Session& s) {
  const MfaUser& user = users_.at(s.user);
  if (++s.challenge < user.challenges.size()) {
    s.polls.clear();
    return JsonReply(true, {{"Summary", "StartNextChallenge"}}, "");
  }
  std::string n = std::to_string(next_++);
  std::string token = "user-token-" + n;
  std::string web = "web-session-" + n;
  tokens_.push_back(token);
  token_users_[token] = user.name;
  web_sessions_.push_back(web);
  session_users_[web] = user.name;
  sessions_.erase(session_id);
  Reply r = JsonReply(true,
                      {{"Summary", "LoginSuccess"},
                       {"DisplayName", user.display_name},
                       {"EmailAddress", user.email},
                       {"PodFqdn", ""},
                       {"User", user.name},
                       {"UserDirectory", "CDS"},
                       {"UserId", user.user_id},
                       {"SourceDsType", "CDS"},
                       {"UserToken", {{"TokenType", "Bearer"}, {"AccessToken", token}}}},
                      "");
  r.headers.emplace_back("Set-Cookie",
                         std::string(kWebSessionCookie) + "=" + web + "; Path=/; Secure; HttpOnly");
  return r;
}

Reply MfaService::Advance(const Request& req) {
  Json body;
  std::string bad = ParseBody(req, {"SessionId", "MechanismId", "Action"}, body);
  if (!bad.empty()) return BadRequest(bad);
  if (body.contains("Answer") && !body["Answer"].is_string()) return BadRequest("Malformed Answer");
  const std::string session_id = body["SessionId"];
  const std::string mech_id = body["MechanismId"];
  const std::string action = body["Action"];

  std::lock_guard lock(mu_);
  auto sit = sessions_.find(session_id);
  if (sit == sessions_.end()) return JsonReply(false, nullptr, "Session not found");
  Session& s = sit->second;
  const MfaUser& user = users_.at(s.user);
  const std::vector<MfaMechanism>& choices = user.challenges.at(s.challenge);
  const MfaMechanism* mech = nullptr;
  for (size_t m = 0; m < choices.size(); ++m) {
    if (mech_id == "mech-" + std::to_string(s.challenge) + "-" + std::to_string(m)) {
      mech = &choices[m];
    }
  }
  if (!mech) return Fail(session_id, "Unknown mechanism");
  const bool oob = mech->answer_type == "StartOob" || mech->answer_type == "StartTextOob";
  const bool typed = mech->answer_type == "Text" || mech->answer_type == "StartTextOob";

  if (action == "Answer") {
    if (!typed) return Fail(session_id, "This mechanism takes no answer");
    if (!body.contains("Answer") || body["Answer"] != mech->answer) {
      return Fail(session_id, "Authentication (login or challenge) has failed.");
    }
    if (mech->noncommital && changed_passwords_.insert(user.name).second) {
      std::string message = user.reset_message.empty() ? "Password changed" : user.reset_message;
      sessions_.erase(session_id);
      return JsonReply(true, {{"Summary", "NoncommitalSuccess"}, {"ClientMessage", message}}, "");
    }
    return ChallengeMet(session_id, s);
  }
  if (action == "StartOOB") {
    if (!oob) return Fail(session_id, "This mechanism is not out of band");
    s.polls[mech_id] = 0;
    return JsonReply(true, {{"Summary", "OobPending"}}, "");
  }
  if (action == "Poll") {
    auto p = s.polls.find(mech_id);
    if (p == s.polls.end()) return Fail(session_id, "The mechanism was not started");
    if (p->second++ < mech->pending_polls) return JsonReply(true, {{"Summary", "OobPending"}}, "");
    if (mech->deny) return Fail(session_id, "The request was denied");
    return ChallengeMet(session_id, s);
  }
  if (action == "ForgotPassword") {
    if (user.reset_message.empty()) return Fail(session_id, "Password reset is not allowed");
    return JsonReply(
        true, {{"Summary", "NoncommitalSuccess"}, {"ClientMessage", user.reset_message}}, "");
  }
  return Fail(session_id, "Unknown action");
}

Reply MfaService::GetUserInfo(const Request& req) {
  if (!req.body.empty()) return BadRequest("This call takes no body");
  auto code = req.Header("OneTimePass");
  std::lock_guard lock(mu_);
  auto it = code ? codes_.find(*code) : codes_.end();
  if (it == codes_.end()) return JsonReply(false, nullptr, "Invalid one-time passcode");
  Json result = {{"Name", it->second.first}, {"DisplayName", it->second.second}};
  codes_.erase(it);
  return JsonReply(true, result, "");
}

}  // namespace cloudsim
