#include "agent/logon/logon_handler.h"

#include "agent/logon/local_users.h"
#include "agent/logon/names.h"
#include "platform/auditing/auditing.h"
#include "platform/common/net/offline_net.h"
#include "platform/logging/logging.h"
#include "platform/osapi/osapi.h"
#include "platform/windows/system.h"
#include "rest/cloudclient.h"
#include "rest/mfa_records.h"
#include "rest/restclient/restclient.h"
#include "settings/store.h"
#include "vesk/cert.h"

namespace agent {

ChallengeResult ChallengeResultOf(const rest::ChallengeResponseResult& r) {
  ChallengeResult out;
  out.Success = r.success;
  out.Message = r.Message;
  out.ClientMessage = r.Result.ClientMessage;
  out.Summary = r.Result.Summary;
  out.SessionId = r.Result.SessionId;
  out.TenantId = r.Result.TenantId;
  for (const rest::Challenge& c : r.Result.Challenges) {
    Challenge challenge;
    for (const rest::ChallengeMechanism& m : c.Mechanisms) {
      challenge.Mechanisms.push_back(
          {m.Name, m.PromptSelectMech, m.PromptMechChosen, m.AnswerType, m.MechanismId});
    }
    out.Challenges.push_back(std::move(challenge));
  }
  return out;
}

namespace {

constexpr size_t kLocalPasswordLength = 32;

// A record's text field, or none when it is missing or not a text.
std::optional<std::string> TextField(const rest::JsonMap& record, const char* name) {
  if (!record.is_object()) return std::nullopt;
  auto it = record.find(name);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

rest::TextMap CreatePayload() {
  auto client_id = settings::GetStringSetting("OauthClientID");
  if (!client_id.ok()) {
    logging::Debugf("Failed to get information about machine: %v", client_id.error());
    return {};
  }
  size_t sep = client_id->find("$@");
  if (sep == std::string::npos) {
    logging::Debugf("The machine account is not in expected host$@suffix format: %s", *client_id);
    return {};
  }
  rest::TextMap payload;
  payload["AssociatedEntityName"] = client_id->substr(0, sep) + "@" + client_id->substr(sep + 2);
  if (auto uuid = settings::GetStringSetting("OauthClientUuid"); uuid.ok()) {
    payload["AssociatedEntityUuid"] = *uuid;
  }
  payload["AssociatedEntityType"] = "Server Login";
  if (auto fqdn = settings::GetStringSetting("FQDN"); fqdn.ok()) payload["Hostname"] = *fqdn;
  payload["OS"] = "Windows";
  payload["device_type"] = windows::IsWorkstation() ? "Windows Client" : "Windows Server";
  payload["profile_type"] = "onprem";
  payload["MfaReason"] = "Server Login";
  return payload;
}

logonHandlerBase::logonHandlerBase(std::unique_ptr<Stream> connection, ConnectionClients clients,
                                   ReadDurationSource read_duration)
    : connectionHandlerBase(std::move(connection), std::move(read_duration)),
      cloudClient(std::move(clients.cloudClient)),
      anonClient(std::move(clients.anonClient)),
      offlineMode(clients.offlineMode) {
  RegisterMessage(kMsgInitAuth, "InitAuth", [this] { return handleMessageInitAuth(); });
  RegisterMessage(kMsgChallengeResponse, "ChallengeResponse",
                  [this] { return handleMessageChallengeResponse(); });
}

core::Status logonHandlerBase::handleMessageInitAuth() {
  logging::Debug("Reading username");
  ASSIGN_OR_RETURN(std::string user, readTrimString());
  logging::Debugf("InitAuth for user %s", user);
  if (offlineMode) {
    logging::Debug("InitAuth for offline mode");
    return handleOfflineChallenge(user);
  }
  isADUser = IsADUser(user);
  if (isADUser) {
    logging::Debugf("Starting on demand challenge for AD user %s with policy %s", user,
                    kOnDemandPolicyModifier);
    return writeOnDemandChallenge(user);
  }
  ASSIGN_OR_RETURN(std::optional<UserInfo> info, lookupUsername(user));
  if (!info) {
    // Windows alone judges the password.
    writeBackPasswordOnlyChallenge(user);
    return core::Ok();
  }
  ASSIGN_OR_RETURN(bool permitted, verifyAgentAuth(user, info->Guid));
  if (!permitted) {
    writeBackChallengeFail(kNoAgentAuthPermission);
    auditing::AddLogonFailureEvent(user, kNoAgentAuthPermission);
    return core::Ok();
  }
  return writeBackInitAuth(user);
}

core::Status logonHandlerBase::writeBackInitAuth(const std::string& user) {
  logging::Debugf("Starting on demand challenge for %s with policy %s", user,
                  kOnDemandPolicyModifier);
  return writeOnDemandChallenge(user);
}

core::Status logonHandlerBase::writeOnDemandChallenge(const std::string& user) {
  if (!cloudClient) return core::Error("no cloud client: the connection is in offline mode");
  ASSIGN_OR_RETURN(auto result, cloudClient->StartOnDemandChallenge(user, kOnDemandPolicyModifier,
                                                                    kOnDemandScopes,
                                                                    CreatePayload(), std::nullopt));
  if (!result) return core::Error("the cloud's on-demand challenge reply was empty");
  writeBackChallengeAnswer(ChallengeResultOf(*result));
  return core::Ok();
}

core::Status logonHandlerBase::handleMessageChallengeResponse() {
  ASSIGN_OR_RETURN(int8_t action, readActionCode());
  ASSIGN_OR_RETURN(std::string session_id, readTrimString());
  ASSIGN_OR_RETURN(std::string mechanism_id, readTrimString());
  ASSIGN_OR_RETURN(std::string answer, readTrimString());
  logging::Debugf("Handling challenge response: sessionid=%s challengeid=%s", session_id,
                  mechanism_id);
  if (mechanism_id == kMechanismSimplePassword) {
    // Windows judges the password; the service does not look at it.
    writeBackSuccessLogin("", session_id, answer);
    return core::Ok();
  }
  if (mechanism_id == rest::kMechanismOfflinePassword) {
    return handleOfflinePasswordAnswer(session_id, answer);
  }
  if (mechanism_id == rest::kMechanismOfflineOTP) return handleOfflineOTPAnswer(session_id, answer);
  return writeBackChallengeResponse(session_id, mechanism_id, answer,
                                    std::string(ActionText(action)));
}

core::Status logonHandlerBase::writeBackChallengeResponse(const std::string& session_id,
                                                          const std::string& mechanism_id,
                                                          const std::string& answer,
                                                          const std::string& action) {
  if (!cloudClient) return core::Error("no cloud client: the connection is in offline mode");
  ASSIGN_OR_RETURN(rest::AdvanceAuthenticationResult result,
                   cloudClient->AdvanceAuthentication(session_id, mechanism_id, action,
                                                      common::SecretStringData(answer)));
  // "NoncommitalSuccess" arrives here as an error beside the reply.
  if (result.error) return *result.error;
  if (result.login) return MFAAuthDone(session_id, *result.login);
  if (!result.challenge) return core::Error("the cloud's advance reply held no result");
  writeBackChallengeAnswer(ChallengeResultOf(*result.challenge));
  return core::Ok();
}

core::Status logonHandlerBase::MFAAuthDone(const std::string& /*session_id*/,
                                           const rest::SuccessfulChallengeLogin& login,
                                           bool windows_checks_password) {
  logging::Infof("Login success - user %s auth complete", login.User);
  std::shared_ptr<rest::CloudClient> user_client;
  if (!login.UserToken.TokenType.empty()) {
    auto config = std::make_shared<rest::CloudClientConfig>();
    config->Service = settings::GetStringSetting("ServiceURI").value_or("");
    config->SrcHeader = restclient::constSourceHeader;
    oauth::TokenResponse token;
    token.TokenType = login.UserToken.TokenType;
    token.AccessToken = login.UserToken.AccessToken;
    auto client = rest::GetCloudClientWithTokenAccess(config, token);
    if (!client.ok()) {
      // Answered, so that the tile need not wait for the read deadline.
      logging::Debugf("Cannot make a cloud client of the user's token: %v", client.error());
      writeBackChallengeFail(kAuthenticationFailed);
      return core::Ok();
    }
    user_client = *client;
  }
  if (auto refreshed = vesk::UpdateUserResource(user_client, login.User); !refreshed.ok()) {
    logging::Warn("Cannot update user vesk resource");
  }
  if (windows_checks_password) {
    writeBackSuccessLogin(login.DisplayName, login.User, "");
    return core::Ok();
  }
  if (IsADUser(login.User)) {
    logging::Debugf("AD user login %s", login.User);
    writeBackSuccessLogin(login.DisplayName, login.User, "");
    return core::Ok();
  }
  provisionAndReply(login.User, login.DisplayName);
  return core::Ok();
}

void logonHandlerBase::provisionAndReply(const std::string& cloud_user,
                                         const std::string& display_name) {
  std::string password = osapi::GenerateRandomPassword(kLocalPasswordLength);
  auto account =
      provisionLocalUser(cloud_user, display_name, password, offlineMode, cloudClient.get());
  if (!account.ok()) {
    writeBackChallengeFail(account.error().text());
    auditing::AddLogonFailureEvent(cloud_user, account.error().text());
    return;
  }
  writeBackSuccessLogin(display_name, account->Name, account->Password);
  auditing::AddLogonSuccessEvent(cloud_user);
}

core::Result<std::optional<UserInfo>> logonHandlerBase::lookupUsername(const std::string& user) {
  logging::Debugf("Lookup username: %s", user);
  if (filterOutExplicitLocalUser(user)) {
    logging::Debugf("Filter out explicit local user in cloud lookup: %s", user);
    return std::optional<UserInfo>();
  }
  if (!cloudClient) return core::Error("no cloud client: the connection is in offline mode");
  ASSIGN_OR_RETURN(std::optional<rest::JsonMap> row, cloudClient->GetUserInfo(user));
  if (row) {
    auto guid = TextField(*row, "uuid");
    if (!guid) return core::Error("the cloud's directory row of the user has no uuid text");
    return std::optional<UserInfo>(UserInfo{*guid});
  }
  ASSIGN_OR_RETURN(std::optional<rest::JsonMap> record, cloudClient->GetUserByName(user));
  if (!record) {
    logging::Debug("Does not exist according to cloud");
    return std::optional<UserInfo>();
  }
  auto guid = TextField(*record, "Guid");
  if (!guid) return core::Error("the cloud's user record has no Guid text");
  return std::optional<UserInfo>(UserInfo{*guid});
}

core::Result<bool> logonHandlerBase::verifyAgentAuth(const std::string& user,
                                                     const std::string& guid) {
  logging::Debug("Verifying users' agent auth permission");
  if (!cloudClient) return core::Error("no cloud client: the connection is in offline mode");
  ASSIGN_OR_RETURN(bool permitted, cloudClient->CheckAgentAuthPermission(user, guid, true));
  if (!permitted) logging::Debug("Does not have permission");
  return permitted;
}

bool logonHandlerBase::IsADUser(const std::string& user) {
  auto account = LookupWindowsUser(user);
  if (!account.ok()) {
    logging::Debugf("Check IsADUser: lookup user %s failed: %s", user, account.error());
    return false;
  }
  logging::Debugf("Lookup user %s successfully: %s %s", user, account->Name, account->Sid);
  auto names = GetComputerNames();
  if (!names.ok()) {
    logging::Debugf("Get hostname failed: %s", names.error());
    return false;
  }
  logging::Debugf("Get computer name %s -> %s", names->Host, names->Label);
  std::string domain = account->Name.substr(0, account->Name.find('\\'));
  if (IsThisComputer(*names, domain)) {
    logging::Debugf("User %s is a local user on %s", user, names->Label);
    return false;
  }
  return true;
}

bool logonHandlerBase::filterOutExplicitLocalUser(const std::string& user) {
  bool local = user.rfind(".\\", 0) == 0;
  if (!local) {
    auto names = GetComputerNames();
    if (!names.ok()) {
      logging::Debugf("Get hostname failed: %s", names.error());
      return false;
    }
    local = HasThisComputerPrefix(*names, user);
  }
  if (local) logging::Debugf("Filter out explicit local user %s", user);
  return local;
}

core::Result<ConnectionClients> connectionClientsFactory() {
  ConnectionClients clients;
  core::Error failure("no cloud client");
  auto anon = restclient::GetAnonymousClient();
  if (anon.ok()) {
    clients.anonClient = *anon;
    auto confidential = restclient::GetClient("");
    if (confidential.ok()) {
      clients.cloudClient = *confidential;
    } else {
      failure = confidential.error();
    }
  } else {
    failure = anon.error();
  }
  if (clients.cloudClient) return clients;
  logging::Debugf("Failed to get cloud client, checking offline mode. Error=%v", failure);
  std::string url = settings::GetStringSetting("ServiceURI").value_or("");
  common::NetProbeResult probe = common::CheckOfflineNet(url);
  if (!probe.offline) {
    logging::Debugf("Connected to backend. URL: %s.  Returned status: %v", url, probe.status);
    return core::Errorf("the cloud answers but no cloud client could be made: %v", failure);
  }
  logging::Debugf("Unable to connect to cloud (url: %s), set to offline mode. Error: %v", url,
                  probe.error.value_or(core::Error("unknown")));
  clients.offlineMode = true;
  return clients;
}

core::Result<std::unique_ptr<logonHandlerBase>> connectionHandlerBaseFactory(
    std::unique_ptr<Stream> connection) {
  auto clients = connectionClientsFactory();
  if (!clients.ok()) {
    (void)connection->Close();
    return clients.error();
  }
  return std::make_unique<logonHandlerBase>(std::move(connection), std::move(*clients));
}

}  // namespace agent
