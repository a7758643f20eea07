// The multi-factor vocabulary that the service, the logon tile and the console tools share
// (summaries, answer types, advance actions, the mechanisms the system makes itself), the
// decoders of the cloud's challenge replies, and the challenges offered when the cloud cannot
// be reached.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"
#include "platform/random/random.h"
#include "rest/cloudclient_interface.h"

namespace rest {

// Values of ChallengeResponse::Summary, matched exactly.
inline constexpr char kSummaryNewPackage[] = "NewPackage";
inline constexpr char kSummaryStartNextChallenge[] = "StartNextChallenge";
inline constexpr char kSummaryOobPending[] = "OobPending";
inline constexpr char kSummaryLoginSuccess[] = "LoginSuccess";
inline constexpr char kSummaryNoncommitalSuccess[] = "NoncommitalSuccess";
inline constexpr char kSummaryFailure[] = "Failure";
inline constexpr char kSummaryUndefined[] = "Undefined";

// Values of ChallengeMechanism::AnswerType.
inline constexpr char kAnswerTypeText[] = "Text";
inline constexpr char kAnswerTypeStartOob[] = "StartOob";
inline constexpr char kAnswerTypeStartTextOob[] = "StartTextOob";

// Values of the advance request's "Action".
inline constexpr char kActionAnswer[] = "Answer";
inline constexpr char kActionStartOob[] = "StartOOB";
inline constexpr char kActionPoll[] = "Poll";
inline constexpr char kActionForgotPassword[] = "ForgotPassword";

// The cloud's name of the password mechanism.
inline constexpr char kMechanismPassword[] = "UP";
// Mechanisms the service answers itself; a request naming them never reaches the cloud.
inline constexpr char kMechanismOfflineOTP[] = "OfflineOTP";
inline constexpr char kMechanismOfflinePassword[] = "OfflinePassword";

struct SuccessfulChallengeLoginResult {
  bool Success = false;
  std::string Message;
  SuccessfulChallengeLoginDetail Result;
};

struct ResetPasswordResponse {
  std::string ClientMessage, Summary;
};

struct ResetPasswordResult {
  bool Success = false;
  std::string Message;
  ResetPasswordResponse Result;
};

// Reply bodies decoded by the transport's rules: keys without regard to case, unknown keys
// ignored, a null leaves a field empty, a value of another JSON type fails.
core::Result<ChallengeResponseResult> DecodeChallengeResponseResult(const std::string& body);
core::Result<SuccessfulChallengeLoginResult> DecodeSuccessfulChallengeLoginResult(
    const std::string& body);
core::Result<ResetPasswordResult> DecodeResetPasswordResult(const std::string& body);

// A package of one challenge with the one mechanism the service answers itself, under a new
// random session id. When no random session id can be drawn the result is a failure with a
// message and no session or challenge: a predictable id could be replayed.
ChallengeResponseResult GetOfflineOTPChallengeResult();
ChallengeResponseResult GetOfflinePasswordChallengeResult();
// The same with the random bytes drawn from `source`.
ChallengeResponseResult GetOfflineOTPChallengeResult(const rng::ByteSource& source);
ChallengeResponseResult GetOfflinePasswordChallengeResult(const rng::ByteSource& source);

// A version 4 UUID in its 36-character lower-case text form.
core::Result<std::string> NewRandomUuid(const rng::ByteSource& source);

}  // namespace rest
