#include "tools/enroll/mfa/mfa.h"

#include "core/format.h"
#include "platform/common/common.h"
#include "platform/logging/logging.h"
#include "rest/cloudclient.h"
#include "rest/mfa_records.h"
#include "rest/restclient/restclient.h"

namespace mfa {
namespace {

constexpr char kUnknownMechanism[] = "UNKNOWN";
constexpr char kMechanismReset[] = "RESET";

CloudAuthStatus Failed(core::Error err) {
  return CloudAuthStatus{CLOUD_AUTH_FAILURE, std::move(err)};
}

// A start refused by the cloud: its message is the error; a missing profile is worth an error
// line, anything else only a debug one.
CloudAuthStatus Refused(const rest::ChallengeResponseResult& reply) {
  if (reply.Message.find("Profile does not exist") != std::string::npos) {
    logging::Errorf("Error returned from server: %s", reply.Message);
  } else {
    logging::Debugf("Error returned from server: %s", reply.Message);
  }
  return Failed(core::Error(reply.Message));
}

}  // namespace

std::string FormatValue(const CloudAuthStatus& s) {
  if (!s.Error) return core::Format("{%d <nil>}", s.Status);
  return core::Format("{%d %s}", s.Status, s.Error->text());
}

std::optional<std::string> MfaAnswerAction(MfaActionType action) {
  switch (action) {
    case MfaActionAnswer:
      return std::string(rest::kActionAnswer);
    case MfaActionPoll:
      return std::string(rest::kActionPoll);
    case MfaActionStartOOB:
      return std::string(rest::kActionStartOob);
    default:
      return std::nullopt;
  }
}

std::string FormatValue(const MfaPackage& p) {
  size_t mechanisms = 0;
  for (const auto& c : p.challenges) mechanisms += c.size();
  return core::Format(
      "{tenantId:%s policy:%s challenges:%d (%d mechanisms) challengeIdx:%d challengeId:%d "
      "sessionId:%s userPasswd:%v passwordReset:%t clientMsg:%s}",
      p.tenantId, p.policy, p.challenges.size(), mechanisms, p.challengeIdx, p.challengeId,
      p.sessionId, p.userPasswd, p.passwordReset, p.clientMsg);
}

std::string DescribeReply(const rest::ChallengeResponseResult& reply) {
  const rest::ChallengeResponse& r = reply.Result;
  return core::Format(
      "{success:%t Message:%s Result:{Summary:%s SessionId:%s TenantId:%s PodFqdn:%s "
      "Challenges:%d ClientMessageType:%s ClientMessage:%s}}",
      reply.success, reply.Message, r.Summary, r.SessionId, r.TenantId, r.PodFqdn,
      r.Challenges.size(), r.ClientMessageType, r.ClientMessage);
}

std::string GetMechName(const MfaPackage& package, const std::string& mechId) {
  if (package.challengeIdx < 0 ||
      static_cast<size_t>(package.challengeIdx) >= package.challenges.size()) {
    return kUnknownMechanism;
  }
  for (const rest::ChallengeMechanism& m : package.challenges[package.challengeIdx]) {
    if (m.MechanismId == mechId) return m.Name;
  }
  return kUnknownMechanism;
}

core::Result<MfaSummary> UpdateFromAuthResult(MfaPackage* package,
                                              const rest::ChallengeResponseResult* reply) {
  if (reply == nullptr || package == nullptr) {
    return core::Error("Mfa AuthResult is not available");
  }
  const rest::ChallengeResponse& r = reply->Result;
  logging::Debugf("Summary received: %v", r.Summary);
  package->passwordReset = false;
  if (r.Summary == rest::kSummaryNewPackage) {
    package->tenantId = r.TenantId;
    package->sessionId = r.SessionId;
    package->challenges.clear();
    for (const rest::Challenge& c : r.Challenges) package->challenges.push_back(c.Mechanisms);
    package->challengeIdx = 0;
    auto hint = r.ClientHints.is_object() ? r.ClientHints.find("ChallengeForPasswordReset")
                                          : r.ClientHints.end();
    if (r.ClientHints.is_object() && hint != r.ClientHints.end() && hint->is_boolean()) {
      package->passwordReset = hint->get<bool>();
      logging::Debugf("ChallengeForPasswordReset is set to %v in ClientHints.",
                      package->passwordReset);
    } else {
      logging::Debugf("ChallengeForPasswordReset is not set in ClientHints.");
    }
    if (!r.ClientMessage.empty()) {
      logging::Infof("Additional client message returned. Type: [%v], value: %v",
                     r.ClientMessageType, r.ClientMessage);
      package->clientMsg = r.ClientMessage;
    }
  } else if (r.Summary == rest::kSummaryStartNextChallenge) {
    package->challengeIdx++;
  } else if (r.Summary == rest::kSummaryFailure) {
    logging::Errorf("MFA error; %v", reply->Message);
  } else if (r.Summary == rest::kSummaryOobPending) {
    logging::Debugf("Got OOB Pending");
  } else if (r.Summary == "ExpiredPassword" || r.Summary == "PasswordChangeError") {
    logging::Errorf("Error from backend: %v", DescribeReply(*reply));
  } else if (r.Summary == "QuickValidateFailure") {
    logging::Infof(
        "Receive QuickValidateFailure error.  Potential network issue.  Please contact "
        "technical support if this message occurs frequently.");
  } else if (r.Summary == rest::kSummaryLoginSuccess) {
    logging::Errorf(
        "Internal error: Should not get MFA_SUMMARY_LOGINSUCCESS message in "
        "UpdateFromAuthResult");
  } else if (r.Summary == rest::kSummaryNoncommitalSuccess) {
    logging::Errorf(
        "Internal error: Should not get MFA_SUMMARY_PASSWORDCHANGESUCCES message in "
        "UpdateFromAuthResult");
  } else {
    logging::Errorf("Get unknown summary: %v", r.Summary);
  }
  return r.Summary;
}

CloudAuthStatus CloudAuthMfa::mapSummary2AuthStatus(const MfaSummary& summary,
                                                    const std::string& message) {
  CloudAuthStatus st;
  if (summary.empty()) {
    st = Failed(core::Error("MFA Summary cannot be empty"));
  } else if (summary == rest::kSummaryNewPackage || summary == rest::kSummaryStartNextChallenge) {
    st.Status = CLOUD_AUTH_CONTINUE;
  } else if (summary == rest::kSummaryOobPending) {
    st.Status = CLOUD_AUTH_PENDING;
  } else if (summary == rest::kSummaryLoginSuccess) {
    st.Status = CLOUD_AUTH_SUCCESS;
  } else {
    if (summary == rest::kSummaryFailure || summary == rest::kSummaryUndefined) {
      state = MfaStateNotStarted;
    }
    st = Failed(core::Error(message));
  }
  logging::Debugf("Map summary:%s to status:%v", summary, st.Status);
  return st;
}

StartResult CloudAuthMfa::StartCliMfa(const std::string& user,
                                      std::shared_ptr<rest::CloudClient> start_client) {
  client = nullptr;
  state = MfaStateNotStarted;
  client = start_client;
  username = user;
  auto package = std::make_shared<MfaPackage>();
  std::shared_ptr<rest::CloudClient> next = client;
  int redirects = 0;
  for (;;) {
    if (next == nullptr) return {nullptr, Failed(core::Error("Internal error"))};
    core::Result<std::optional<rest::ChallengeResponseResult>> reply =
        next->StartAuthentication(user);
    if (!reply.ok()) {
      logging::Errorf("Error in sending StartAuthentication: %v", reply.error());
      return {nullptr, Failed(reply.error())};
    }
    if (reply->has_value() && !(*reply)->success) return {nullptr, Refused(**reply)};
    if (reply->has_value() && !(*reply)->Result.PodFqdn.empty()) {
      const std::string& pod = (*reply)->Result.PodFqdn;
      if (++redirects > kMaxPodRedirects) {
        logging::Errorf("Authentication was redirected more than %d times; the last to %s",
                        kMaxPodRedirects, pod);
        return {nullptr, Failed(core::Error("Authentication was redirected too many times"))};
      }
      logging::Infof("Retry authentication with new url %s", pod);
      std::shared_ptr<rest::CloudClientConfig> config = next->GetCloudClientConfig();
      if (config == nullptr) return {nullptr, Failed(core::Error("Internal error"))};
      // A copy: the client the caller gave keeps its own host.
      auto moved = std::make_shared<rest::CloudClientConfig>(*config);
      moved->Service = pod;
      core::Result<std::shared_ptr<rest::CloudClient>> made = rest::GetAnonymousCloudClient(moved);
      if (!made.ok()) {
        logging::Errorf("Failed to retry with new url: %v", made.error());
        return {nullptr, Failed(made.error())};
      }
      client = *made;
      next = *made;
      continue;
    }
    core::Result<MfaSummary> summary =
        UpdateFromAuthResult(package.get(), reply->has_value() ? &**reply : nullptr);
    if (!summary.ok()) return {nullptr, Failed(summary.error())};
    logging::Debugf("StartAuthentication successful for user %s. MFA Summary: %v", user, *summary);
    state = MfaStateStarted;
    return {package, mapSummary2AuthStatus(*summary, "")};
  }
}

StartResult CloudAuthMfa::StartMfa(const std::string& scope, const std::string& policy,
                                   const std::string& user, const std::string& machine_uuid) {
  if (common::GetUsernameType(user) != common::kUsernameUpn) {
    logging::Errorf("Error: %s is not a UPN.", user);
    return {nullptr, Failed(core::Error("Username provided is not in UPN format"))};
  }
  core::Result<std::shared_ptr<rest::CloudClient>> confidential = restclient::GetClient(scope);
  if (!confidential.ok()) {
    logging::Errorf("Cannot get Oauth client. Error: %v", confidential.error());
    return {nullptr, Failed(confidential.error())};
  }
  client = *confidential;
  state = MfaStateNotStarted;
  username = user;
  uuid = machine_uuid;
  auto package = std::make_shared<MfaPackage>();
  package->policy = policy;
  CloudAuthStatus st = onDemandStart(package.get());
  return {state == MfaStateStarted ? package : nullptr, st};
}

CloudAuthStatus CloudAuthMfa::onDemandStart(MfaPackage* package) {
  // Nothing fills the context: it is then left out of the request.
  rest::ChallengeContext ctx;
  if (!context.empty()) ctx = std::optional<rest::TextMap>(context);
  core::Result<std::optional<rest::ChallengeResponseResult>> reply =
      client->StartOnDemandChallenge(username, package->policy, std::nullopt, payload, ctx);
  if (!reply.ok()) {
    logging::Errorf("Error in sending StartOnDemandChallenge: %v", reply.error());
    return Failed(reply.error());
  }
  if (reply->has_value() && !(*reply)->success) return Refused(**reply);
  core::Result<MfaSummary> summary =
      UpdateFromAuthResult(package, reply->has_value() ? &**reply : nullptr);
  if (!summary.ok()) return Failed(summary.error());
  logging::Debugf("Ondemandchallenge successful for user %s uuid %s. MFA Summary: %v", username,
                  uuid, *summary);
  state = MfaStateStarted;
  return mapSummary2AuthStatus(*summary, "");
}

CloudAuthStatus CloudAuthMfa::AdvanceAuthentication(MfaPackage* package, const std::string& mechId,
                                                    MfaActionType action,
                                                    const common::SecretStringData& answer) {
  if (package == nullptr) {
    logging::Errorf("No context set up for MFA.");
    return Failed(core::Error("Invalid MFA authentication package"));
  }
  if (state != MfaStateStarted && state != MfaStateAnswered) {
    logging::Errorf("Please call start auth before calling advance. state: %v", state);
    return Failed(core::Error("Invalid MFA state"));
  }
  std::optional<std::string> action_text = MfaAnswerAction(action);
  if (!action_text) {
    logging::Errorf("Unknown action type %v for AdvanceAuthentication", action);
    return Failed(core::Error("Invalid answer"));
  }
  std::string mech = GetMechName(*package, mechId);
  if (mech == kUnknownMechanism) {
    logging::Warnf("Mechanism ID (%v) not found in MFA authentication package.", mechId);
  }
  core::Result<rest::AdvanceAuthenticationResult> result =
      client->AdvanceAuthentication(package->sessionId, mechId, *action_text, answer);
  if (!result.ok()) {
    logging::Errorf("Error in sending advance authentication REST API: %v", result.error());
    return Failed(result.error());
  }
  const std::optional<rest::ChallengeResponseResult>& reply = result->challenge;
  if (result->error) {
    if (reply && reply->success && reply->Result.Summary == rest::kSummaryNoncommitalSuccess) {
      logging::Infof(
          "AdvanceAuthentication returns PasswordChangeSuccess.  Retry OnDemandChallenge again.");
      return onDemandStart(package);
    }
    if (reply) {
      logging::Errorf("Response for AdvanceAuthentication: %v", DescribeReply(*reply));
    } else {
      logging::Errorf("Error in sending advance authentication REST API: %v", *result->error);
    }
    return Failed(*result->error);
  }
  if (result->login) {
    state = MfaStateAnswered;
    if (mech == rest::kMechanismPassword || mech == kMechanismReset) package->userPasswd = answer;
    return CloudAuthStatus{CLOUD_AUTH_SUCCESS, std::nullopt};
  }
  core::Result<MfaSummary> summary = UpdateFromAuthResult(package, reply ? &*reply : nullptr);
  if (!summary.ok()) {
    state = MfaStateNotStarted;
    logging::Errorf("Failed to update auth package from result.  Error: %v", summary.error());
    return Failed(summary.error());
  }
  if (reply->success) {
    state = MfaStateAnswered;
    if (mech == rest::kMechanismPassword) package->userPasswd = answer;
  } else {
    state = MfaStateNotStarted;
    logging::Errorf("Error returned from backend: (Summary: %s, Message: %s)", *summary,
                    reply->Message);
  }
  return mapSummary2AuthStatus(*summary, reply->Message);
}

}  // namespace mfa
