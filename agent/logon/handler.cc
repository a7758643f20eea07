#include "agent/logon/handler.h"

#include <exception>

#include "agent/logon/logon_handler.h"
#include "platform/auditing/auditing.h"
#include "platform/logging/logging.h"
#include "platform/osapi/osapi.h"

namespace agent {

connectionHandlerWindows::connectionHandlerWindows(std::unique_ptr<logonHandlerBase> base)
    : base_(std::move(base)) {
  base_->RegisterMessage(kMsgMagicPasswordTrade, "MagicPasswordTrade",
                         [this] { return handleMagicPasswordTrade(); });
}

void connectionHandlerWindows::handleConnection() { base_->handleConnection(); }

std::optional<core::Status> connectionHandlerWindows::checkTradeUser(const std::string& user) {
  logonHandlerBase& b = *base_;
  auto info = b.lookupUsername(user);
  if (!info.ok()) return core::Status(info.error());
  if (!*info) {
    // Nobody the cloud knows (or an explicitly local name) has a code to trade.
    b.writeBackChallengeFail(kInvalidOtp);
    return core::Status(core::Errorf("no cloud user %s for a one-time code", user));
  }
  auto permitted = b.verifyAgentAuth(user, (*info)->Guid);
  if (!permitted.ok()) return core::Status(permitted.error());
  if (!*permitted) {
    b.writeBackChallengeFail(kNoAgentAuthPermission);
    auditing::AddLogonFailureEvent(user, kNoAgentAuthPermission);
    return core::Status(core::Ok());
  }
  return std::nullopt;
}

core::Status connectionHandlerWindows::handleMagicPasswordTrade() {
  logonHandlerBase& b = *base_;
  ASSIGN_OR_RETURN(std::string user, b.readTrimString());
  // The password line carries the one-time code: it reaches no log.
  ASSIGN_OR_RETURN(std::string password, b.readTrimString());
  const std::string_view marker = kMagicPasswordMarker;
  if (password.find(marker) == std::string::npos) {
    b.writeBackChallengeFail(kInvalidOtpHandshake);
    return core::Ok();
  }
  if (b.offlineMode) {
    b.writeBackChallengeFail(kInvalidOtp);
    return core::Error("a one-time code cannot be traded in offline mode");
  }
  b.isADUser = b.IsADUser(user);
  if (!b.isADUser) {
    if (auto outcome = checkTradeUser(user)) return *outcome;
  }
  std::string code;
  for (size_t at = 0;;) {
    size_t next = password.find(marker, at);
    code.append(password, at, next == std::string::npos ? std::string::npos : next - at);
    if (next == std::string::npos) break;
    at = next + marker.size();
  }
  if (!b.anonClient) {
    b.writeBackChallengeFail(kInvalidOtp);
    return core::Error("no anonymous cloud client for the one-time code");
  }
  auto traded = b.anonClient->TradeOtcForUsername(code);
  if (!traded.ok()) {
    b.writeBackChallengeFail(kInvalidOtp);
    return core::Errorf("the one-time code trade failed: %v", traded.error());
  }
  // The code may name someone other than the typed user: that user must pass the same checks
  // before any account is set up for them.
  if (!osapi::IsSameUsername(traded->UserName, user) && !b.IsADUser(traded->UserName)) {
    if (auto outcome = checkTradeUser(traded->UserName)) return *outcome;
  }
  logging::Infof("Login success via magic password - user %s auth complete", traded->UserName);
  if (b.isADUser) {
    b.writeBackSuccessLogin(traded->DisplayName, traded->UserName, "");
    return core::Ok();
  }
  b.provisionAndReply(traded->UserName, traded->DisplayName);
  return core::Ok();
}

core::Result<std::unique_ptr<connectionHandler>> newConnectionHandler(
    std::unique_ptr<Stream> connection) {
  try {
    ASSIGN_OR_RETURN(std::unique_ptr<logonHandlerBase> base,
                     connectionHandlerBaseFactory(std::move(connection)));
    return std::unique_ptr<connectionHandler>(
        std::make_unique<connectionHandlerWindows>(std::move(base)));
  } catch (const std::exception& e) {
    return core::Errorf("building the connection's handler failed: %s", e.what());
  } catch (...) {
    return core::Error("building the connection's handler failed");
  }
}

}  // namespace agent
