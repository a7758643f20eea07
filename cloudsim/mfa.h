// The tenant's multi-factor conversation: per-user scripts of challenges and mechanisms, the
// sessions that walk them (typed answers, out-of-band mechanisms approved or denied after a
// number of polls, the password-reset road), a redirect to the pod that serves a user, the
// web-session cookie of a completed login, and one-time codes traded for their user.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloudsim/server.h"
#include "cloudsim/tenant.h"

namespace cloudsim {

struct MfaMechanism {
  std::string name;  // "UP", "SMS", ...
  std::string prompt_select, prompt_chosen;
  std::string answer_type = "Text";  // "Text", "StartOob" or "StartTextOob"
  std::string answer;                // the typed answer that meets it
  int pending_polls = 0;             // out-of-band: polls answered "OobPending" first
  bool deny = false;                 // out-of-band: then the poll fails instead of passing
  // The user had to change an expired password: the first right answer ends the session with
  // "NoncommitalSuccess" (and the user's reset_message) instead of passing.
  bool noncommital = false;
};

struct MfaUser {
  std::string name;  // matched exactly
  std::string display_name, user_id, email;
  // Set: a start answers only with this pod's "host:port", except at the pod's own listener
  // (Server::ServeRoutesOf), which serves the user after redirecting `pod_redirects` more times.
  std::string pod_fqdn;
  std::vector<std::vector<MfaMechanism>> challenges;  // the package, each challenge's choices
  std::string reset_message;  // set: "ForgotPassword" answers "NoncommitalSuccess" with it
  int pod_redirects = 0;
};

inline constexpr char kWebSessionCookie[] = "WebSession";

class MfaService {
 public:
  // Installs "/security/startauthentication", "/security/advanceauthentication" and
  // "/usermgmt/getuserinfo" on `server`, and "/security/ondemandchallenge", which a computer
  // asks for on behalf of a user and so only with its own (client-credentials) token, as a
  // route of `tenant`.
  MfaService(Server& server, Tenant& tenant);

  void AddUser(MfaUser user);
  // A code that names its user once.
  void AddOneTimeCode(const std::string& code, const std::string& user_name,
                      const std::string& display_name);
  // The access tokens and web-session cookies given out by completed logins, in order.
  std::vector<std::string> UserTokens() const;
  // The user a token was given to; empty for a token this service never gave.
  std::string UserOfToken(const std::string& token) const;
  std::vector<std::string> WebSessions() const;
  // The user a web-session cookie was given to; none for a cookie this service never gave.
  std::optional<MfaUser> UserOfWebSession(const std::string& session) const;

 private:
  struct Session {
    std::string user;
    size_t challenge = 0;
    std::map<std::string, int> polls;  // by mechanism id, for started out-of-band mechanisms
  };
  Reply Start(const Request& req, bool on_demand);
  Reply Advance(const Request& req);
  Reply GetUserInfo(const Request& req);
  // The reply once the session's current challenge is met.
  Reply ChallengeMet(const std::string& session_id, Session& s);
  Reply Fail(const std::string& session_id, const std::string& message);

  mutable std::mutex mu_;  // guards everything below
  std::map<std::string, MfaUser> users_;
  std::map<std::string, Session> sessions_;
  std::map<std::string, std::pair<std::string, std::string>> codes_;
  std::vector<std::string> tokens_, web_sessions_;
  std::map<std::string, std::string> token_users_;
  std::set<std::string> changed_passwords_;           // users past their "noncommital" answer
  std::map<std::string, std::string> session_users_;  // web session -> user name
  uint64_t next_ = 1;
};

}  // namespace cloudsim
