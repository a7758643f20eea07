// The directory and user operations of the cloud client: the user query, the agent calls by
// name and number, group lists, the logon checks and a user's effective local groups.
#include <cstdio>

#include "core/format.h"
#include "platform/brand/brand.h"
#include "platform/logging/logging.h"
#include "rest/cloudclient.h"
#include "rest/directory_query.h"
#include "settings/store.h"

namespace rest {
namespace {

using Json = nlohmann::json;

std::string EnvelopeText(bool success, const std::string& message) {
  return core::Format("success: %v, message: %s", success, message);
}

// An agent call whose reply's result object is the answer; none when the result is null or
// missing. An empty object is a record whose fields are all empty.
core::Result<std::optional<JsonMap>> AgentLookup(CloudClientData& c, const std::string& call,
                                                 const Json& args) {
  const std::string& prefix = agentController();
  auto reply = c.callGenericMapAPI(prefix + call, args);
  if (!reply.ok()) {
    logging::Errorf("Error in calling %s%s: %v", prefix, call, reply.error());
    return reply.error();
  }
  if (!reply->Success) {
    logging::Debugf("%s%s returns failure. [%v]", prefix, call,
                    EnvelopeText(reply->Success, reply->Message));
    return core::Error(reply->Message);
  }
  if (!reply->HasTypedResult) return std::optional<JsonMap>();
  return std::optional<JsonMap>(reply->TypedResult);
}

core::Result<std::optional<JsonList>> AgentList(CloudClientData& c, const std::string& call,
                                                const std::string& uuid, const char* null_text,
                                                const char* decode_text) {
  const std::string& prefix = agentController();
  auto reply = c.callBaseAPI(prefix + call, Json{{"UUID", uuid}});
  if (!reply.ok()) {
    logging::Errorf("Error in calling %s%s: %v", prefix, call, reply.error());
    return reply.error();
  }
  if (!reply->Success) {
    logging::Debugf("%s%s returns failure. [%v]", prefix, call,
                    EnvelopeText(reply->Success, reply->Message));
    return core::Error(reply->Message);
  }
  if (reply->Result && *reply->Result == "null") {
    logging::Debugf("%s", null_text);
    return std::optional<JsonList>();
  }
  Json list = Json::parse(reply->Result.value_or(""), nullptr, false);
  if (list.is_discarded() || !list.is_array()) {
    core::Error err(reply->Result ? "json: cannot unmarshal into a list of values"
                                  : "unexpected end of JSON input");
    logging::Debugf(decode_text, err);
    return err;
  }
  return std::optional<JsonList>(std::move(list));
}

}  // namespace

const std::string& agentController() {
  static const std::string* prefix =
      new std::string(brand::IsQuessardAgent() ? "talvenor" : "serveragent");
  return *prefix;
}

core::Result<std::optional<JsonMap>> CloudClientData::GetUserInfo(const std::string& user) {
  std::string script = core::Format(
      "select DisplayName as displayName, Enabled as enabled, Locked as locked, InternalName as "
      "uuid, SystemName as username from DsUsers where SystemName='%s'",
      QuoteLiteral(user));
  ASSIGN_OR_RETURN(
      restapi::GenericMapResponse reply,
      callGenericMapAPI(
          kDirectoryQueryPath,
          DirectoryQueryArgs(script, {{"Caching", -1}, {"PageSize", 1}, {"Limit", 1}})));
  if (!reply.Success) return core::Error(reply.Message);
  auto results = reply.TypedResult.find("Results");
  if (results == reply.TypedResult.end() || !results->is_array()) {
    return core::Error("Unexpected directory reply: no list of results");
  }
  if (results->empty()) return std::optional<JsonMap>();
  const Json& first = (*results)[0];
  if (!first.is_object() || !first.contains("Row") || !first["Row"].is_object()) {
    return core::Error("Unexpected directory reply: a row that is not an object");
  }
  return std::optional<JsonMap>(first["Row"]);
}

core::Result<std::optional<JsonMap>> CloudClientData::GetUserByName(const std::string& name) {
  logging::Debugf("Call backend GetUserByName for user %s", name);
  return AgentLookup(*this, "/GetUserByName", Json{{"Name", name}});
}

core::Result<std::optional<JsonMap>> CloudClientData::GetUserById(uint32_t uid) {
  logging::Debugf("Call backend GetUserById for uid %v", uid);
  return AgentLookup(*this, "/GetUserById", Json{{"uid", uid}});
}

core::Result<std::optional<JsonMap>> CloudClientData::GetGroupByName(const std::string& name) {
  logging::Debugf("Call backend GetGroupByName for group %s", name);
  return AgentLookup(*this, "/GetGroupByName", Json{{"Name", name}});
}

core::Result<std::optional<JsonMap>> CloudClientData::GetGroupById(uint32_t gid) {
  logging::Debugf("Call backend GetGroupById for gid %v", gid);
  return AgentLookup(*this, "/GetGroupById", Json{{"gid", gid}});
}

core::Result<std::optional<JsonList>> CloudClientData::GetUserGroups(const std::string& userUuid) {
  logging::Debugf("Call backend GetUserGroups for uuid %v", userUuid);
  return AgentList(*this, "/GetUserGroups", userUuid,
                   "Reply successful but result is null.  User does not exit. Not an error",
                   "Error in unmarshaling groups result: %v");
}

core::Result<std::optional<JsonList>> CloudClientData::GetGroupMembers(
    const std::string& groupUuid) {
  logging::Debugf("Call backend GetGroupMembers for uuid %v", groupUuid);
  return AgentList(*this, "/GetGroupMembers", groupUuid,
                   "Reply successful but result is null.  Group does not exit. Not an error",
                   "Error in unmarshaling users result: %v");
}

core::Status CloudClientData::VerifyUserCanLogin(const std::string& systemName,
                                                 const std::string& uuid) {
  logging::Debugf("call backend VerifyUserCanLogin for user %v on system %v", uuid, systemName);
  const std::string& prefix = agentController();
  auto reply =
      callBaseAPI(prefix + "/VerifyUserCanLogin", Json{{"SystemName", systemName}, {"UUID", uuid}});
  if (!reply.ok()) {
    logging::Errorf("Error in calling %s/VerifyUserCanLogin: %v", prefix, reply.error());
    return reply.error();
  }
  if (!reply->Success) {
    logging::Debugf("%s/VerifyUserCanLogin returns failure. [%v]", prefix,
                    EnvelopeText(reply->Success, reply->Message));
    return core::Error(reply->Message);
  }
  return core::Ok();
}

core::Result<bool> CloudClientData::CheckAgentAuthPermission(const std::string& systemName,
                                                             const std::string& uuid,
                                                             bool ignoreExpired) {
  ASSIGN_OR_RETURN(restapi::GenericMapResponse reply,
                   callGenericMapAPI(agentController() + "/verifyusercanlogin",
                                     Json{{"UUID", uuid},
                                          {"SystemName", systemName},
                                          {"IgnoreExpiredUserOrPassword", ignoreExpired}}));
  return reply.Success;
}

core::Result<std::vector<std::string>> CloudClientData::GetUsersLocalGroups(
    const std::string& user) {
  std::string resource = settings::GetStringSetting("ResourceID").value_or("");
  auto reply = callGenericMapAPI(agentController() + "/GetEffectiveLocalGroups",
                                 Json{{"username", user}, {"resourceId", resource}});
  if (!reply.ok()) {
    logging::Errorf("Unable to resolve user's groups from service: %v", reply.error());
    return reply.error();
  }
  if (!reply->Success) {
    logging::Debugf("Unable to resolve user's groups from service: %s", reply->Message);
    return core::Error(reply->Message);
  }
  auto groups = reply->TypedResult.find("Groups");
  if (groups == reply->TypedResult.end() || !groups->is_array()) {
    return core::Error("Unexpected local groups reply: no list of groups");
  }
  std::vector<std::string> out;
  for (const Json& g : *groups) {
    if (!g.is_string())
      return core::Error("Unexpected local groups reply: a group that is not a text");
    out.push_back(g.get<std::string>());
  }
  return out;
}

core::Result<std::optional<VerifyPasswordResult>> CloudClientData::VerifyPassword(
    const std::string& userUuid, const std::string& password) {
  logging::Debugf("call backend VerifyPasswordV2 for uuid %s", userUuid);
  const std::string& prefix = agentController();
  auto reply = callBaseAPI(
      prefix + "/VerifyPasswordV2",
      Json{{"AllowPasswordExpiration", true}, {"Password", password}, {"UUID", userUuid}});
  if (!reply.ok()) {
    logging::Errorf("Error in calling %s/VerifyPasswordV2: [%v]", prefix, reply.error());
    return reply.error();
  }
  if (!reply->Success) {
    logging::Debugf("Error returned by %s/VerifyPasswordV2: [%v]", prefix,
                    reply->Result.value_or(""));
    return core::Error(reply->Message);
  }
  ASSIGN_OR_RETURN(nlohmann::ordered_json j,
                   restapi::json_rules::Parse(reply->Result.value_or("")));
  RETURN_IF_ERROR(restapi::json_rules::RequireObject(j, "VerifyPasswordResult"));
  VerifyPasswordResult out;
  out.success = reply->Success;
  out.Message = reply->Message;
  RETURN_IF_ERROR(restapi::json_rules::ReadBool(j, "IsPasswordExpired", out.IsPasswordExpired));
  std::string date;
  RETURN_IF_ERROR(restapi::json_rules::ReadString(j, "PasswordExpDate", date));
  if (!date.empty()) {
    ASSIGN_OR_RETURN(out.PasswordExpDate, ParseRfc3339Time(date));
  }
  out.Result = Json::parse(j.dump());
  return std::optional<VerifyPasswordResult>(std::move(out));
}

}  // namespace rest
