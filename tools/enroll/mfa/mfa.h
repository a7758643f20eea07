// The console tools' multi-factor session with the cloud: it starts an authentication for a
// user, keeps the challenge package the cloud returns, sends each answer, out-of-band start or
// poll, and turns every reply's summary into a CloudAuthStatus for the console driver. After a
// successful session the client that carried it (GetMfaClient) holds the authenticated web
// session; the caller sends its next requests through it.
//
//   mfa::CloudAuthMfa session;
//   auto [package, status] = session.StartCliMfa("admin@tenant", anonymous_client);
//   status = session.AdvanceAuthentication(package.get(), mech.MechanismId,
//                                          mfa::MfaActionAnswer, answer);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/common/secret.h"
#include "rest/cloudclient_interface.h"

namespace mfa {

using authStatus = int;
inline constexpr authStatus CLOUD_AUTH_SUCCESS = 1;   // the user is logged in
inline constexpr authStatus CLOUD_AUTH_CONTINUE = 2;  // a (next) challenge is to be answered
inline constexpr authStatus CLOUD_AUTH_PENDING = 3;   // an out-of-band mechanism is pending
inline constexpr authStatus CLOUD_AUTH_FAILURE = 4;   // the step failed; Error is set

struct CloudAuthStatus {
  authStatus Status = 0;
  std::optional<core::Error> Error;
};
// "{2 <nil>}", "{4 text}".
std::string FormatValue(const CloudAuthStatus& s);

using MfaState = int;
inline constexpr MfaState MfaStateNotStarted = 0;
inline constexpr MfaState MfaStateStarted = 1;
inline constexpr MfaState MfaStateAnswered = 3;  // there is no state 2

// The console session's own numbering of the advance actions (the logon pipe's differs).
using MfaActionType = int32_t;
inline constexpr MfaActionType MfaActionAnswer = 0;
inline constexpr MfaActionType MfaActionPoll = 1;
inline constexpr MfaActionType MfaActionStartOOB = 2;
// "Answer", "Poll", "StartOOB"; none for any other value.
std::optional<std::string> MfaAnswerAction(MfaActionType action);

using MfaSummary = std::string;

// What one advance request is assembled from.
struct MfaAnswer {
  std::string Action;
  common::SecretStringData Answer;
  std::string SelectedMechId;
};

// At most this many successive host redirects of an interactive start are followed.
inline constexpr int kMaxPodRedirects = 5;

struct MfaPackage {
  std::string tenantId;
  std::string policy;  // the policy modifier of an on-demand start
  std::vector<std::vector<rest::ChallengeMechanism>> challenges;
  int challengeIdx = 0;  // the current challenge
  int challengeId = 0;   // not used
  std::string sessionId;
  rest::JsonMap mfaPayload = rest::JsonMap::object();  // not used
  // The answer given to a mechanism named "UP" (or "RESET" on a direct login), for a caller.
  common::SecretStringData userPasswd;
  bool passwordReset = false;  // the cloud flagged the challenge as a password reset
  std::string clientMsg;       // an additional message of the cloud for the client
};
// Every field; `userPasswd` as "******".
std::string FormatValue(const MfaPackage& p);

// A package or none, and the step's status.
using StartResult = std::pair<std::shared_ptr<MfaPackage>, CloudAuthStatus>;

class CloudAuthMfaInterface {
 public:
  virtual ~CloudAuthMfaInterface() = default;
  virtual CloudAuthStatus AdvanceAuthentication(MfaPackage* package, const std::string& mechId,
                                                MfaActionType action,
                                                const common::SecretStringData& answer) = 0;
  // The client that carries the session now (after a redirect, the one for the new host). It
  // is the whole cloud client; callers that only authenticate use its MFAClient view.
  virtual std::shared_ptr<rest::CloudClient> GetMfaClient() = 0;
  virtual void PreparePayload(const rest::TextMap& payload) = 0;
  // An interactive authentication of `user` through `client` (an anonymous client).
  virtual StartResult StartCliMfa(const std::string& user,
                                  std::shared_ptr<rest::CloudClient> client) = 0;
  // An on-demand challenge for the user principal name `user` under `policy`, with the
  // computer's confidential client for `scope` (empty: "ostrel"). No program calls it.
  virtual StartResult StartMfa(const std::string& scope, const std::string& policy,
                               const std::string& user, const std::string& uuid) = 0;
};

class CloudAuthMfa : public CloudAuthMfaInterface {
 public:
  CloudAuthStatus AdvanceAuthentication(MfaPackage* package, const std::string& mechId,
                                        MfaActionType action,
                                        const common::SecretStringData& answer) override;
  std::shared_ptr<rest::CloudClient> GetMfaClient() override { return client; }
  void PreparePayload(const rest::TextMap&) override {}
  StartResult StartCliMfa(const std::string& user,
                          std::shared_ptr<rest::CloudClient> client) override;
  StartResult StartMfa(const std::string& scope, const std::string& policy, const std::string& user,
                       const std::string& uuid) override;

  MfaState State() const { return state; }
  // The summary's status; "Failure" and "Undefined" also reset the state to 0.
  CloudAuthStatus mapSummary2AuthStatus(const MfaSummary& summary, const std::string& message);

 private:
  CloudAuthStatus onDemandStart(MfaPackage* package);

  std::shared_ptr<rest::CloudClient> client;
  MfaState state = MfaStateNotStarted;
  std::string username;
  std::string uuid;  // only logged
  rest::TextMap payload;
  rest::TextMap context;
};

// The Name of the mechanism `mechId` in the current challenge; "UNKNOWN" when the index is
// outside the list or no mechanism matches.
std::string GetMechName(const MfaPackage& package, const std::string& mechId);

// Applies a challenge reply to the package; the reply's summary, or an error for no reply.
core::Result<MfaSummary> UpdateFromAuthResult(MfaPackage* package,
                                              const rest::ChallengeResponseResult* reply);

// A challenge reply as the log shows it (nothing in it is secret).
std::string DescribeReply(const rest::ChallengeResponseResult& reply);

}  // namespace mfa
