// The vault operations of the cloud client, and the two principal lookups they and the
// permission helpers rely on.
#include "core/format.h"
#include "platform/config/config.h"
#include "platform/logging/logging.h"
#include "rest/cloudclient.h"
#include "rest/directory_query.h"
#include "rest/kesmo/kesmo.h"

namespace rest {
namespace {

using Json = nlohmann::json;

// The table and column names of the vault lookups. They are written into the query as names,
// not as literals, so only these may be.
bool IsResourceTable(const std::string& table) {
  return table == "Server" || table == "VaultDomain" || table == "VaultDatabase";
}
bool IsAccountColumn(const std::string& column) {
  return column == "Host" || column == "DomainID" || column == "DatabaseID" || column == "DeviceID";
}

// What %T names for a value of a map result.
std::string TypeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "nothing";
    case Json::value_t::boolean:
      return "true/false";
    case Json::value_t::string:
      return "text";
    case Json::value_t::array:
      return "list";
    case Json::value_t::object:
      return "object";
    default:
      return "number";
  }
}

core::Result<std::string> SingleLookup(CloudClientData& c, const std::string& script,
                                       const std::string& column, const core::Error& notFound) {
  ASSIGN_OR_RETURN(
      restapi::GenericMapResponse reply,
      c.callGenericMapAPI(kDirectoryQueryPath, DirectoryQueryArgs(script, UncachedQueryArgs())));
  if (!reply.Success) return core::Error(reply.Message);
  return getSingleResult(reply, column, notFound);
}

// The target and option keys that AddAccount and UpdateAccount share.
core::Status AddTargetAndOptions(Json& args, const std::string& targetId,
                                 const AccountSettings& s) {
  args[s.Type == WrellThisDevice ? "DeviceID" : "Host"] = targetId;
  if (s.Description) args["Description"] = *s.Description;
  if (s.Managed == "true" || s.Managed == "false") args["IsManaged"] = s.Managed == "true";
  if (s.UseProxy == "true" || s.UseProxy == "false") args["UseWheel"] = s.UseProxy == "true";
  if (s.EnableWorkflow == "enable" || s.EnableWorkflow == "disable" ||
      s.EnableWorkflow == "default") {
    args["WorkflowSent"] = true;
    args["WorkflowEnabled"] = s.EnableWorkflow == "enable"    ? Json(true)
                              : s.EnableWorkflow == "disable" ? Json(false)
                                                              : Json(nullptr);
  }
  if (s.EnableWorkflow == "enable") {
    nlohmann::ordered_json approver = nlohmann::ordered_json::object();
    approver["Guid"] = s.Approver.Guid;
    approver["Name"] = s.Approver.Name;
    approver["Type"] = s.Approver.Type;
    try {
      args["WorkflowApprover"] = approver.dump();
    } catch (const nlohmann::json::exception& e) {
      return core::Errorf("json: %s", e.what());
    }
  }
  return core::Ok();
}

// The permissions as the cloud's "Grants" take them: the records' own JSON form, each with its
// fields in their order (Principal, PrincipalId, PType, Rights).
nlohmann::ordered_json GrantsOf(const std::vector<Permission>& permissions) {
  nlohmann::ordered_json grants = nlohmann::ordered_json::array();
  for (const Permission& p : permissions) grants.push_back(kesmo::PermissionToJson(p));
  return grants;
}

core::Result<std::string> TextEntry(const Json& result, const char* key, const char* column) {
  auto it = result.find(key);
  if (it == result.end() || it->is_null()) return std::string();
  if (!it->is_string()) {
    return core::Errorf("Error in unmarshaling %s column.  Expect string type, got %s. Value: %s",
                        column, TypeName(*it), it->dump());
  }
  return it->get<std::string>();
}

}  // namespace

core::Result<std::string> CloudClientData::GetCloudUserGuid(const std::string& user) {
  return SingleLookup(
      *this,
      core::Format("select InternalName from DsUsers where SystemName='%s'", QuoteLiteral(user)),
      "InternalName", core::Error("User does not exist"));
}

core::Result<std::string> CloudClientData::GetCloudRoleGuid(const std::string& role) {
  return SingleLookup(*this,
                      core::Format("select ID from Role where Name='%s'", QuoteLiteral(role)), "ID",
                      core::Error("Role does not exist"));
}

core::Result<std::string> CloudClientData::GetResourceUuid(const std::string& name,
                                                           const std::string& table) {
  if (!IsResourceTable(table)) return core::Errorf("Unknown resource table %q", table);
  return SingleLookup(*this,
                      core::Format("select ID from %s where Name='%s'", table, QuoteLiteral(name)),
                      "ID", core::Error("Resource not found"));
}

core::Result<std::string> CloudClientData::GetAccountUuid(const std::string& targetId,
                                                          const std::string& user,
                                                          const std::string& column) {
  if (!IsAccountColumn(column)) return core::Errorf("Unknown account column %q", column);
  // The target id came from the cloud, but it is escaped all the same: it sits in a literal.
  return SingleLookup(*this,
                      core::Format("select ID from VaultAccount where User='%s' and %s='%s'",
                                   QuoteLiteral(user), column, QuoteLiteral(targetId)),
                      "ID", ErrAccountDoesNotExist);
}

core::Result<common::SecretStringData> CloudClientData::CheckoutPassword(
    const std::string& accountId, uint32_t lifetime) {
  logging::Debugf("Call backend CheckoutPassword for account %s", accountId);
  auto reply = callGenericMapAPI("ServerManage/CheckoutPassword",
                                 Json{{"ID", accountId}, {"Lifetime", lifetime}});
  if (!reply.ok()) {
    logging::Errorf("Error in calling ServerManage/CheckoutPassword: %v", reply.error());
    return reply.error();
  }
  if (!reply->Success) {
    // The reply of a refusal carries no password; its result is left out all the same.
    logging::Debugf("ServerManage/CheckoutPassword returns failure. [success: %v, message: %s]",
                    reply->Success, reply->Message);
    return core::Error(reply->Message);
  }
  auto password = reply->TypedResult.find("Password");
  if (password == reply->TypedResult.end() || !password->is_string()) {
    logging::Errorf("ServerManage/CheckoutPassword does not return password.");
    return core::Error("ServerManage/CheckoutPassword does not return password.");
  }
  return common::SecretStringData(password->get<std::string>());
}

core::Result<std::string> CloudClientData::AddAccount(const std::string& targetId,
                                                      const AccountSettings& settings) {
  logging::Debugf("AddAccount for resourceUuid %v: %v", targetId, settings.Name);
  if (!settings.EncryptedPassword || settings.EncryptedPassword->ClearText().empty()) {
    return core::Error("Password cannot be empty");
  }
  Json args = {{"ComputerClass", "Windows"},
               {"User", settings.Name},
               {"Password", settings.EncryptedPassword->ClearText()}};
  RETURN_IF_ERROR(AddTargetAndOptions(args, targetId, settings));
  ASSIGN_OR_RETURN(restapi::StringResponse reply, callStringAPI("ServerManage/AddAccount", args));
  if (!reply.Success) return core::Error(reply.Message);
  logging::Debugf("Account created.  Uuid: %v", reply.TypedResult);
  return reply.TypedResult;
}

core::Result<std::string> CloudClientData::UpdateAccount(const std::string& targetId,
                                                         const std::string& accountId,
                                                         const AccountSettings& settings) {
  logging::Debugf("UpdateAccount for resourceUuid %v. accountUuid: %v: %v", targetId, accountId,
                  settings.Name);
  Json args = {{"ID", accountId}, {"User", settings.Name}};
  RETURN_IF_ERROR(AddTargetAndOptions(args, targetId, settings));
  ASSIGN_OR_RETURN(restapi::GenericMapResponse reply,
                   callGenericMapAPI("ServerManage/UpdateAccount", args));
  if (!reply.Success) return core::Error(reply.Message);
  auto pvid = reply.TypedResult.find("PVID");
  if (pvid == reply.TypedResult.end() || !pvid->is_string()) {
    logging::Debugf("Cannot get PVID result. Result is %v", reply.TypedResult.dump());
    return core::Error("Cannot decode PVID result");
  }
  logging::Debugf("Account updated.  PVID: %v", pvid->get<std::string>());
  return pvid->get<std::string>();
}

core::Status CloudClientData::UpdateAccountPassword(const std::string& accountId,
                                                    const common::SecretStringData& password) {
  logging::Debugf("UpdateAccountPassword for accountUUID: %v", accountId);
  ASSIGN_OR_RETURN(restapi::BoolResponse reply,
                   callBoolAPI("ServerManage/UpdatePassword",
                               Json{{"ID", accountId}, {"Password", password.ClearText()}}));
  if (!reply.TypedResult) {
    return core::Errorf("Failed to update password.  Checks logs on %s for details",
                        config::MARVALEN_IDENTITY_PLATFORM());
  }
  return core::Ok();
}

core::Status CloudClientData::SetAccountPermissions(const std::string& accountId,
                                                    const std::vector<Permission>& permissions) {
  logging::Debugf("SetAccountPermissions for account UUID: %v", accountId);
  ASSIGN_OR_RETURN(restapi::BoolResponse reply,
                   callBoolAPI("ServerManage/SetAccountPermissions",
                               nlohmann::ordered_json{{"PVID", accountId}, {"Grants", GrantsOf(permissions)}}));
  if (!reply.Success) return core::Error(reply.Message);
  return core::Ok();
}

core::Status CloudClientData::DeleteAccount(const std::string& targetId, const std::string& user,
                                            const std::string& column) {
  ASSIGN_OR_RETURN(std::string accountId, GetAccountUuid(targetId, user, column));
  ASSIGN_OR_RETURN(restapi::BoolResponse reply,
                   callBoolAPI("ServerManage/DeleteAccount", Json{{"ID", accountId}}));
  if (!reply.TypedResult) {
    return core::Errorf("Failed to delete account. Check logs on %s for detail",
                        config::MARVALEN_IDENTITY_PLATFORM());
  }
  return core::Ok();
}

core::Result<RotatePasswordResult> CloudClientData::RotatePassword(const std::string& accountId,
                                                                   bool ignoreCheckouts) {
  ASSIGN_OR_RETURN(
      restapi::GenericMapResponse reply,
      callGenericMapAPI("ServerManage/RotatePassword",
                        Json{{"ID", accountId}, {"ignorecheckouts", ignoreCheckouts}}));
  if (!reply.Success) return core::Error(reply.Message);
  const Json& result = reply.TypedResult;
  auto success = result.find("Success");
  if (success == result.end() || !success->is_boolean()) {
    Json found = success == result.end() ? Json(nullptr) : *success;
    return core::Errorf(
        "Error in unmarshaling Success column.  Expect true/false type, got %s. Value: %s",
        TypeName(found), found.dump());
  }
  RotatePasswordResult out;
  ASSIGN_OR_RETURN(out.JobId, TextEntry(result, "JobId", "JobID"));
  ASSIGN_OR_RETURN(out.ReportUrl, TextEntry(result, "ReportUrl", "ReportUrl"));
  ASSIGN_OR_RETURN(out.Reason, TextEntry(result, "Reason", "Reason"));
  out.Success = success->get<bool>();
  return out;
}

core::Status CloudClientData::SetResourcePermissions(const std::string& resourceId,
                                                     const std::vector<Permission>& permissions) {
  ASSIGN_OR_RETURN(restapi::GenericMapResponse reply,
                   callGenericMapAPI("ServerManage/SetResourcePermissions",
                                     nlohmann::ordered_json{{"ID", resourceId},
                                                            {"Grants", GrantsOf(permissions)}}));
  if (!reply.Success) return core::Error(reply.Message);
  return core::Ok();
}

}  // namespace rest
