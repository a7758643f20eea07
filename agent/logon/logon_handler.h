// The logon connection handler: what the service decides for each request of the logon pipe.
// It relays a Windows logon through the cloud's multi-factor authentication, trades a one-time
// code for its user, and answers offline when the cloud was unreachable as the connection was
// set up. A cloud user who is not a directory user logs on through a local account that the
// handler provisions (local_users.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/logon/handler.h"
#include "agent/logonpipe/connection.h"
#include "core/result.h"
#include "rest/cloudclient_interface.h"

namespace agent {

// The on-demand challenge's fixed values.
inline constexpr char kOnDemandPolicyModifier[] = "__marvalen_ostrel";
inline const std::vector<std::string> kOnDemandScopes = {"vesk", "mobile"};

// The marker the tile puts into a one-time-code trade's password.
inline constexpr char kMagicPasswordMarker[] = ":_KNYUX:EBWX_:";

inline constexpr char kMechanismSimplePassword[] = "SimplePassword";

// Reply texts.
inline constexpr char kNoAgentAuthPermission[] =
    "You do not have permission to sign into this system (AgentAuth)";
inline constexpr char kInvalidOtpHandshake[] = "Invalid OTP handshake";
inline constexpr char kInvalidOtp[] = "Invalid OTP";
inline constexpr char kOfflineNotAllowed[] = "You are not allowed to login in offline mode";
inline constexpr char kAuthenticationFailed[] =
    "Authentication (login or challenge) has failed.  Please try again or contact your system "
    "administrator.";

// The cloud's identifier of a user.
struct UserInfo {
  std::string Guid;
};

// The clients and mode a connection is built with.
struct ConnectionClients {
  std::shared_ptr<rest::CloudClient> cloudClient;  // confidential; none in offline mode
  std::shared_ptr<rest::CloudClient> anonClient;   // for the one-time-code trade
  bool offlineMode = false;
};

// One offline authentication in progress, in cache::OfflineSessionCache() under its session id.
struct OfflineSession {
  std::string User;
  std::vector<uint8_t> PassHash;  // the decoded bcrypt hash; empty for an OTP-only session
  std::string OtpStr;             // the "offline-otp-" value as stored
  // Made for an administrator admitted offline: Windows checks the administrator's own
  // password, so its logon carries no password and no account work.
  bool Admitted = false;
};

// A challenge reply as the logon pipe writes it, from the cloud's (or an offline) package.
ChallengeResult ChallengeResultOf(const rest::ChallengeResponseResult& r);

// The extra values of every on-demand challenge, from the settings; empty when "OauthClientID"
// cannot be read or is not of the form host$@suffix.
rest::TextMap CreatePayload();

// connectionHandlerBase with the logon handler's state: the two cloud clients, the mode and
// whether the user of the last InitAuth or trade is a directory user. Serves InitAuth and
// ChallengeResponse; connectionHandlerWindows adds MagicPasswordTrade.
class logonHandlerBase : public connectionHandlerBase {
 public:
  logonHandlerBase(std::unique_ptr<Stream> connection, ConnectionClients clients,
                   ReadDurationSource read_duration = ReadDurationSetting);

  core::Status handleMessageInitAuth();
  core::Status handleMessageChallengeResponse();

  // Starts the on-demand challenge for a cloud user and writes its result.
  core::Status writeBackInitAuth(const std::string& user);
  core::Status writeBackChallengeResponse(const std::string& session_id,
                                          const std::string& mechanism_id,
                                          const std::string& answer, const std::string& action);
  // Completes a successful logon. `windows_checks_password`: the user logs on with a password
  // Windows judges (an administrator admitted offline); no account work.
  core::Status MFAAuthDone(const std::string& session_id,
                           const rest::SuccessfulChallengeLogin& login,
                           bool windows_checks_password = false);
  // The local account work after a logon of a cloud user who is not a directory user, and
  // its reply, name record and audit event.
  void provisionAndReply(const std::string& cloud_user, const std::string& display_name);

  core::Result<std::optional<UserInfo>> lookupUsername(const std::string& user);
  core::Result<bool> verifyAgentAuth(const std::string& user, const std::string& guid);
  bool IsADUser(const std::string& user);
  bool filterOutExplicitLocalUser(const std::string& user);

  // Offline logon.
  core::Status handleOfflineChallenge(const std::string& user);
  core::Result<bool> handleOfflinePwChallenge(const std::string& user);
  core::Result<bool> handleOfflineOTPChallenge(const std::optional<std::string>& session_id,
                                               const std::string& user, bool admitted = false);
  core::Status handleOfflinePasswordAnswer(const std::string& session_id,
                                           const std::string& answer);
  core::Status handleOfflineOTPAnswer(const std::string& session_id, const std::string& answer);

  std::shared_ptr<rest::CloudClient> cloudClient;
  std::shared_ptr<rest::CloudClient> anonClient;
  bool isADUser = false;
  bool offlineMode = false;

 private:
  core::Status writeOnDemandChallenge(const std::string& user);
  // Whether an offline user is admitted: a local administrator, or the joined domain's
  // built-in administrator.
  bool offlineAdmitted(const std::string& user);
};

// The factory's decision for one connection: its clients, offline mode, or an error (the
// cloud answers although no client could be made: the connection is to be closed).
core::Result<ConnectionClients> connectionClientsFactory();
core::Result<std::unique_ptr<logonHandlerBase>> connectionHandlerBaseFactory(
    std::unique_ptr<Stream> connection);

// The logon handler of the Windows service: the base's state and messages, and
// MagicPasswordTrade.
class connectionHandlerWindows : public connectionHandler {
 public:
  explicit connectionHandlerWindows(std::unique_ptr<logonHandlerBase> base);
  void handleConnection() override;

  core::Status handleMagicPasswordTrade();
  logonHandlerBase& base() { return *base_; }

 private:
  // A refusal or an unknown user for `user`'s trade: nullopt to go on, else the outcome.
  std::optional<core::Status> checkTradeUser(const std::string& user);

  std::unique_ptr<logonHandlerBase> base_;
};

}  // namespace agent
