// Offline logon: the decisions of InitAuth when the cloud was unreachable as the connection was
// set up, and the answers to the two mechanisms the service judges itself.
#include <optional>
#include <string>

#include "agent/logon/logon_handler.h"
#include "agent/logon/names.h"
#include "agent/logon/offline_values.h"
#include "platform/cache/cache.h"
#include "platform/common/bcrypt/bcrypt.h"
#include "platform/common/totp.h"
#include "platform/logging/logging.h"
#include "platform/osapi/osapi.h"
#include "rest/mfa_records.h"
#include "settings/seal.h"
#include "settings/store.h"

namespace agent {
namespace {

constexpr char kOfflinePasswordPrefix[] = "offline-pw-";
constexpr char kOfflineOtpPrefix[] = "offline-otp-";

bool StartsWithFold(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         osapi::IsSameUsername(text.substr(0, prefix.size()), prefix);
}

}  // namespace

core::Status logonHandlerBase::handleOfflineChallenge(const std::string& user) {
  logging::Debug("Handling offline challenges...");
  ASSIGN_OR_RETURN(bool handled, handleOfflinePwChallenge(user));
  if (handled) return core::Ok();
  // Not handled means admitted: an administrator whose own password Windows checks.
  ASSIGN_OR_RETURN(handled, handleOfflineOTPChallenge(std::nullopt, user, /*admitted=*/true));
  if (handled) return core::Ok();
  writeBackPasswordOnlyChallenge(user);
  return core::Ok();
}

core::Result<bool> logonHandlerBase::handleOfflinePwChallenge(const std::string& user) {
  auto value = settings::GetSecureStringSetting(kOfflinePasswordPrefix + LowerName(user));
  if (!value.ok() && !value.error().Is(settings::ErrSettingNotFound)) return value.error();
  if (value.ok() && !value->empty()) {
    logging::Debug("Handling offline password challenge...");
    rest::ChallengeResponseResult challenge = rest::GetOfflinePasswordChallengeResult();
    ASSIGN_OR_RETURN(settings::Bytes hash, settings::Base64Decode(*value));
    if (challenge.success) {
      cache::Set(cache::OfflineSessionCache(), challenge.Result.SessionId,
                 OfflineSession{user, hash, "", false});
    }
    writeBackChallengeAnswer(ChallengeResultOf(challenge));
    return true;
  }
  if (offlineAdmitted(user)) return false;
  writeBackChallengeFail(kOfflineNotAllowed);
  return true;
}

bool logonHandlerBase::offlineAdmitted(const std::string& user) {
  auto account = LookupWindowsUser(user);
  if (!account.ok()) {
    logging::Debugf("user %s not found for offline mode login: %v", user, account.error());
  }
  bool local = user.size() >= 2 && user.rfind(".\\", 0) == 0;
  if (account.ok()) {
    logging::Debugf("Get user login name %s -> %s", user, account->Name);
    auto names = GetComputerNames();
    if (names.ok()) {
      logging::Debugf("Get computer name %s -> %s", names->Host, names->Label);
      if (HasThisComputerPrefix(*names, account->Name)) local = true;
    } else {
      logging::Debugf("Get hostname failed: %s", names.error());
    }
  }
  if (!account.ok() && !local) return false;

  bool admitted = false;
  if (local) {
    const std::string& name = account.ok() ? account->Name : user;
    size_t slash = name.find('\\');
    if (slash != std::string::npos && name.find('\\', slash + 1) == std::string::npos) {
      std::string short_name = name.substr(slash + 1);
      logging::Debugf("Get short local username: %s", short_name);
      auto admin = osapi::IsLocalUserAdmin(short_name);
      if (!admin.ok()) {
        logging::Debugf("Unable to check local user admin: %v", admin.error());
      } else {
        logging::Debugf("Check if %s is local admin: %v", short_name, *admin);
        admitted = *admin;
      }
    }
  } else {
    std::string netbios;
    if (auto domain = osapi::GetJoinedDomainNetbios(); domain.ok()) {
      netbios = *domain;
    } else {
      logging::Debugf("Unable to get domain netbios name: %v", domain.error());
    }
    logging::Debugf("Get domain netbios name: %s", netbios);
    const std::string& sid = account->Sid;
    if (!netbios.empty() && StartsWithFold(account->Name, netbios + "\\") && sid.size() > 4 &&
        sid.compare(sid.size() - 4, 4, "-500") == 0) {
      logging::Debugf("User %s is default domain admin", user);
      admitted = true;
    }
  }
  if (admitted) {
    logging::Debugf("AD or local user %s is allowed to login in offline mode", user);
  } else {
    logging::Debugf("AD or local user %s is not allowed to login in offline mode", user);
  }
  return admitted;
}

core::Result<bool> logonHandlerBase::handleOfflineOTPChallenge(
    const std::optional<std::string>& session_id, const std::string& user, bool admitted) {
  logging::Debug("Handling offline OTP challenge...");
  auto value = settings::GetSecureStringSetting(kOfflineOtpPrefix + LowerName(user));
  if (!value.ok()) {
    logging::Info("Offline OTP not set up.");
    return false;
  }
  ASSIGN_OR_RETURN(std::string unescaped, QueryUnescape(*value));
  std::optional<std::string> label = OtpLabel(unescaped);
  if (!label || !osapi::IsSameUsername(*label, user)) return false;
  rest::ChallengeResponseResult challenge = rest::GetOfflineOTPChallengeResult();
  if (challenge.success) {
    if (session_id) challenge.Result.SessionId = *session_id;
    cache::Set(cache::OfflineSessionCache(), challenge.Result.SessionId,
               OfflineSession{user, {}, *value, admitted});
  }
  writeBackChallengeAnswer(ChallengeResultOf(challenge));
  return true;
}

core::Status logonHandlerBase::handleOfflinePasswordAnswer(const std::string& session_id,
                                                           const std::string& answer) {
  logging::Debug("Verify offline hash");
  auto session = cache::GetAs<OfflineSession>(cache::OfflineSessionCache(), session_id);
  if (session && common::CheckBcryptHash(
                     answer, std::string(session->PassHash.begin(), session->PassHash.end()))) {
    ASSIGN_OR_RETURN(bool handled, handleOfflineOTPChallenge(session_id, session->User));
    if (handled) return core::Ok();
    return MFAAuthDone(session_id,
                       rest::SuccessfulChallengeLogin{session->User, session->User, {}});
  }
  writeBackChallengeFail(kAuthenticationFailed);
  return core::Ok();
}

core::Status logonHandlerBase::handleOfflineOTPAnswer(const std::string& session_id,
                                                      const std::string& answer) {
  logging::Debug("Verify offline otp");
  auto session = cache::GetAs<OfflineSession>(cache::OfflineSessionCache(), session_id);
  if (session && !session->OtpStr.empty() && common::ValidateMFACode(answer, session->OtpStr)) {
    return MFAAuthDone(session_id, rest::SuccessfulChallengeLogin{session->User, session->User, {}},
                       session->Admitted);
  }
  writeBackChallengeFail(kAuthenticationFailed);
  return core::Ok();
}

}  // namespace agent
