#include "agent/aapm/server/worker.h"

#include "core/format.h"
#include "platform/config/config.h"
#include "platform/logging/logging.h"
#include "platform/osapi/osapi.h"
#include "rest/kesmo/client/client.h"
#include "rest/restclient/restclient.h"
#include "settings/store.h"

namespace aapm::server {
namespace {

const std::string& Platform() { return config::MARVALEN_IDENTITY_PLATFORM(); }

// This computer's resource id, written at enrollment.
core::Result<std::string> systemResourceId(logging::Level level) {
  auto id = settings::GetStringSetting("ResourceID");
  if (id.ok()) return id;
  std::string text = core::Format("Failed to get system resource ID: %v", id.error());
  if (level == logging::Level::kError) {
    logging::Error(text);
  } else {
    logging::Debug(text);
  }
  return id.error().Wrap(text);
}

// The target of a set or delete request, which names none: this computer, by its device id or
// its resource id.
core::Result<std::string> thisComputer(WrellTargetType type) {
  if (type == rest::WrellThisDevice) return osapi::GetDeviceID();
  return systemResourceId(logging::Level::kError);
}

}  // namespace

TargetTypeNames TargetTypeOf(WrellTargetType type) {
  switch (type) {
    case rest::WrellDomain:
      return {"domain", "VaultDomain", "DomainID"};
    case rest::WrellDatabase:
      return {"database", "VaultDatabase", "DatabaseID"};
    case rest::WrellThisDevice:
      return {"system", nullptr, "DeviceID"};
    default:
      return {"system", "Server", "Host"};
  }
}

core::Result<std::shared_ptr<rest::AAPMCloudClient>> AAPMWorker::getAAPMClient() const {
  if (testAAPMClient) return testAAPMClient;
  ASSIGN_OR_RETURN(std::shared_ptr<rest::CloudClient> client,
                   restclient::GetClient(restclient::constDefaultOauthScope));
  return std::shared_ptr<rest::AAPMCloudClient>(std::move(client));
}

core::Result<std::string> AAPMWorker::getTargetUuid(rest::AAPMCloudClient& client,
                                                    const std::string& name,
                                                    WrellTargetType type) const {
  TargetTypeNames names = TargetTypeOf(type);
  if (names.table == nullptr) return osapi::GetDeviceID();
  if (name.empty()) return systemResourceId(logging::Level::kDebug);
  auto id = client.GetResourceUuid(name, names.table);
  if (id.ok()) return id;
  std::string text =
      core::Format("Failed to find specified %s on %s: %v", names.name, Platform(), id.error());
  logging::Debug(text);
  return id.error().Wrap(text);
}

core::Result<std::string> AAPMWorker::getAccountUuid(rest::AAPMCloudClient& client,
                                                     const std::string& targetId,
                                                     const std::string& account,
                                                     WrellTargetType type) const {
  return client.GetAccountUuid(targetId, account, TargetTypeOf(type).column);
}

core::Result<common::SecretStringData> AAPMWorker::CheckoutPassword(const std::string& resource,
                                                                    const std::string& account,
                                                                    uint32_t lifetime,
                                                                    WrellTargetType type) {
  auto client = getAAPMClient();
  if (!client.ok()) {
    logging::Errorf("Cannot get Oauth client for checkout password: %v", client.error());
    return client.error();
  }
  ASSIGN_OR_RETURN(std::string target, getTargetUuid(**client, resource, type));
  auto account_id = getAccountUuid(**client, target, account, type);
  if (!account_id.ok()) {
    logging::Errorf("Cannot get account UUID for %v (target type: %s): %v", account,
                    TargetTypeOf(type).name, account_id.error());
    return account_id.error();
  }
  auto password = (*client)->CheckoutPassword(*account_id, lifetime);
  if (!password.ok()) {
    std::string text = core::Format("Failed to check out password: %v", password.error());
    logging::Error(text);
    return password.error().Wrap(text);
  }
  return password;
}

SetAccountResult AAPMWorker::SetAccount(const AccountSettings& settings) {
  auto client = getAAPMClient();
  if (!client.ok()) {
    logging::Errorf("Cannot get Oauth client to set/create account: %v", client.error());
    return {client.error(), {}};
  }
  // The record carries no target name: an account is always set on this computer.
  auto target = thisComputer(settings.Type);
  if (!target.ok()) return {target.error(), {}};

  AccountSettings s = settings;
  if (!s.Approver.Name.empty()) {
    auto approver = kesmo::client::GetPrincipalGuid(**client, s.Approver.Name, s.Approver.Type);
    if (!approver.ok()) {
      std::string text =
          core::Format("Failed to find approver (Name: [%s] Type: [%s]) from %s: %v",
                       s.Approver.Name, s.Approver.Type, Platform(), approver.error());
      logging::Debug(text);
      return {approver.error().Wrap(text), {}};
    }
    s.Approver.Guid = approver->Id;
    s.Approver.Type = approver->Type;
    logging::Debugf("Got approver GUID: %v, type: %v", approver->Id, approver->Type);
  }

  // Only a lookup that found no row means there is no account: any other failure (the query
  // service down, a dropped connection) says nothing, and adding then would make a second
  // account for the same user.
  core::Result<std::string> id = getAccountUuid(**client, *target, s.Name, s.Type);
  if (id.ok()) {
    logging::Debugf("Account [%s] (UUID: %s) exists. Update it", s.Name, *id);
    auto updated = updateAccount(**client, *target, *id, s);
    if (!updated.ok()) id = updated.error();
  } else if (id.error().Is(rest::ErrAccountDoesNotExist)) {
    logging::Debug("Account does not exist. Add one");
    id = addAccount(**client, *target, s);
  }
  if (!id.ok()) {
    logging::Debugf("Error in adding/updating account: %v", id.error());
    return {id.error(), {}};
  }
  if (s.Permissions.empty()) return {*id, {}};
  return {*id, setAccountPermissions(**client, *id, s.Permissions)};
}

core::Result<std::string> AAPMWorker::addAccount(rest::AAPMCloudClient& client,
                                                 const std::string& targetId,
                                                 const AccountSettings& settings) const {
  auto id = client.AddAccount(targetId, settings);
  if (!id.ok()) {
    logging::Debugf("Failed to add account: %v", id.error());
    return id.error();
  }
  logging::Debugf("Account [%s] (UUID: %s) created", settings.Name, *id);
  return id;
}

core::Status AAPMWorker::updateAccount(rest::AAPMCloudClient& client, const std::string& targetId,
                                       const std::string& accountId,
                                       const AccountSettings& settings) const {
  if (settings.Managed == "true" && settings.EncryptedPassword.has_value()) {
    static constexpr char kBoth[] =
        "Cannot update account to managed and update password at the same time.";
    logging::Error(kBoth);
    return core::Errorf("Usage error. %s", kBoth);
  }
  if (!settings.EnableWorkflow.empty() || !settings.Managed.empty() || !settings.UseProxy.empty() ||
      settings.Description.has_value()) {
    logging::Debug("Updating account settings...");
    auto pvid = client.UpdateAccount(targetId, accountId, settings);
    if (!pvid.ok()) {
      logging::Infof("Failed to update account: %v", pvid.error());
      return pvid.error();
    }
    logging::Debugf("Account [%s] (UUID: %s) settings updated", settings.Name, accountId);
  } else {
    logging::Debug("No need to update account settings");
  }
  if (settings.EncryptedPassword.has_value()) {
    logging::Debug("Updating account password...");
    auto updated = client.UpdateAccountPassword(accountId, *settings.EncryptedPassword);
    if (!updated.ok()) {
      logging::Infof("Failed to update password: %v", updated.error());
      return updated.error();
    }
    logging::Debugf("Account [%s] (UUID: %s) password updated", settings.Name, accountId);
  } else {
    logging::Debug("No need to update account password");
  }
  return core::Ok();
}

std::vector<errors::Warning> AAPMWorker::setAccountPermissions(
    rest::AAPMCloudClient& client, const std::string& accountId,
    const std::vector<rest::Permission>& permissions) const {
  kesmo::client::ValidatedPermissions validated =
      kesmo::client::ValidatePermissions(client, permissions, "account");
  std::vector<errors::Warning> warnings = std::move(validated.warnings);
  // One call per grant, so that a grant the cloud refuses costs only itself.
  for (const rest::Permission& p : validated.valid) {
    auto set = client.SetAccountPermissions(accountId, {p});
    if (!set.ok()) {
      errors::Warning w{
          core::Format("Failed to set account permission (Name: [%s] Type: [%s] Rights: [%s])",
                       p.Principal, p.PType, p.Rights),
          set.error().text()};
      logging::Debugf("%s. Detail: %s", w.Message, w.Detail);
      warnings.push_back(std::move(w));
    } else {
      logging::Debugf("Succeeded to set account permission (Name: [%s] Type: [%s] Rights: [%s])",
                      p.Principal, p.PType, p.Rights);
    }
  }
  return warnings;
}

core::Status AAPMWorker::DeleteAccount(const std::string& account, WrellTargetType type) {
  auto client = getAAPMClient();
  if (!client.ok()) {
    logging::Errorf("Cannot get Oauth client to delete account: %v", client.error());
    return client.error();
  }
  ASSIGN_OR_RETURN(std::string target, thisComputer(type));
  auto deleted = (*client)->DeleteAccount(target, account, TargetTypeOf(type).column);
  if (!deleted.ok()) {
    logging::Debugf("Failed to delete account: %v", deleted.error());
    return deleted.error();
  }
  return core::Ok();
}

RotateResult AAPMWorker::RotatePassword(const std::string& resource, const std::string& account,
                                        WrellTargetType type, bool force) {
  auto client = getAAPMClient();
  if (!client.ok()) {
    logging::Errorf("Cannot get Oauth client to rotate password: %v", client.error());
    return {client.error(), {}};
  }
  auto target = getTargetUuid(**client, resource, type);
  if (!target.ok()) return {target.error(), {}};
  auto account_id = getAccountUuid(**client, *target, account, type);
  if (!account_id.ok()) return {account_id.error(), {}};
  auto rotated = (*client)->RotatePassword(*account_id, force);
  if (!rotated.ok()) {
    return {rotated.error().Wrap(
                core::Format("Failed to rotate password from %s: %v", Platform(), rotated.error())),
            {}};
  }
  if (rotated->Success) return {core::Ok(), {}};
  return {core::Errorf("Failed to rotate password from %s: %s", Platform(), rotated->Reason),
          {core::Format("Job ID: %s", rotated->JobId),
           core::Format("Report URL: %s", rotated->ReportUrl)}};
}

}  // namespace aapm::server
