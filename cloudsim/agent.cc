#include "cloudsim/agent.h"

namespace cloudsim {
namespace {

using Json = nlohmann::json;

Reply JsonReply(bool success, const Json& result, const std::string& message) {
  return EnvelopeReply(success, result.is_null() ? std::string() : result.dump(), message);
}

Json UserRecord(const AgentUser& u) { return {{"Name", u.name}, {"Guid", u.guid}, {"Uid", u.uid}}; }

Json GroupRecord(const AgentGroup& g) {
  return {{"Name", g.name}, {"Guid", g.guid}, {"Gid", g.gid}};
}

bool IsText(const Json& body, const char* key) {
  return body.contains(key) && body[key].is_string();
}

}  // namespace

AgentService::AgentService(Tenant& tenant, const std::string& prefix) {
  for (const char* call : {"GetUserByName", "GetUserById", "GetGroupByName", "GetGroupById",
                           "GetUserGroups", "GetGroupMembers", "VerifyUserCanLogin",
                           "verifyusercanlogin", "GetEffectiveLocalGroups", "VerifyPasswordV2"}) {
    std::string name = call;
    tenant.HandleAuthorized(prefix + "/" + name, [this, name](const Request& req) {
      Json body = Json::parse(req.body, nullptr, false);
      if (body.is_discarded() || !body.is_object()) {
        Reply r = EnvelopeReply(false, "", "Malformed request");
        r.status = 400;
        return r;
      }
      return Call(name, body);
    });
  }
}

void AgentService::AddUser(AgentUser user) {
  std::lock_guard lock(mu_);
  users_.push_back(std::move(user));
}

void AgentService::AddGroup(AgentGroup group) {
  std::lock_guard lock(mu_);
  groups_.push_back(std::move(group));
}

Reply AgentService::Call(const std::string& call, const Json& body) {
  std::lock_guard lock(mu_);
  auto user_where = [&](auto&& pred) -> const AgentUser* {
    for (const auto& u : users_) {
      if (pred(u)) return &u;
    }
    return nullptr;
  };
  auto group_where = [&](auto&& pred) -> const AgentGroup* {
    for (const auto& g : groups_) {
      if (pred(g)) return &g;
    }
    return nullptr;
  };
  if (call == "GetUserByName" || call == "GetGroupByName") {
    if (!IsText(body, "Name")) return JsonReply(false, nullptr, "Missing Name");
    std::string name = body["Name"];
    if (call == "GetUserByName") {
      const AgentUser* u = user_where([&](const AgentUser& x) { return x.name == name; });
      return JsonReply(true, u ? UserRecord(*u) : Json(), "");
    }
    const AgentGroup* g = group_where([&](const AgentGroup& x) { return x.name == name; });
    return JsonReply(true, g ? GroupRecord(*g) : Json(), "");
  }
  if (call == "GetUserById") {
    if (!body.contains("uid") || !body["uid"].is_number_unsigned()) {
      return JsonReply(false, nullptr, "Missing uid");
    }
    uint32_t uid = body["uid"];
    const AgentUser* u = user_where([&](const AgentUser& x) { return x.uid == uid; });
    return JsonReply(true, u ? UserRecord(*u) : Json(), "");
  }
  if (call == "GetGroupById") {
    if (!body.contains("gid") || !body["gid"].is_number_unsigned()) {
      return JsonReply(false, nullptr, "Missing gid");
    }
    uint32_t gid = body["gid"];
    const AgentGroup* g = group_where([&](const AgentGroup& x) { return x.gid == gid; });
    return JsonReply(true, g ? GroupRecord(*g) : Json(), "");
  }
  if (call == "GetUserGroups" || call == "GetGroupMembers") {
    if (!IsText(body, "UUID")) return JsonReply(false, nullptr, "Missing UUID");
    std::string uuid = body["UUID"];
    if (call == "GetUserGroups") {
      const AgentUser* u = user_where([&](const AgentUser& x) { return x.guid == uuid; });
      return JsonReply(true, u ? u->groups : Json(), "");
    }
    const AgentGroup* g = group_where([&](const AgentGroup& x) { return x.guid == uuid; });
    return JsonReply(true, g ? g->members : Json(), "");
  }
  if (call == "VerifyUserCanLogin" || call == "verifyusercanlogin") {
    if (!IsText(body, "UUID") || !IsText(body, "SystemName")) {
      return JsonReply(false, nullptr, "Missing UUID or SystemName");
    }
    bool ignore_expired = false;
    if (call == "verifyusercanlogin") {
      if (!body.contains("IgnoreExpiredUserOrPassword") ||
          !body["IgnoreExpiredUserOrPassword"].is_boolean()) {
        return JsonReply(false, nullptr, "Missing IgnoreExpiredUserOrPassword");
      }
      ignore_expired = body["IgnoreExpiredUserOrPassword"];
    }
    std::string uuid = body["UUID"], system = body["SystemName"];
    const AgentUser* u = user_where([&](const AgentUser& x) { return x.guid == uuid; });
    if (!u || !u->systems.count(system)) return JsonReply(false, nullptr, "Access denied");
    if (u->password_expired && !ignore_expired) {
      return JsonReply(false, nullptr, "Password expired");
    }
    return JsonReply(true, nullptr, "");
  }
  if (call == "GetEffectiveLocalGroups") {
    if (!IsText(body, "username") || !IsText(body, "resourceId")) {
      return JsonReply(false, nullptr, "Missing username or resourceId");
    }
    std::string name = body["username"], resource = body["resourceId"];
    const AgentUser* u = user_where([&](const AgentUser& x) { return x.name == name; });
    if (!u) return JsonReply(false, nullptr, "Unknown user");
    auto it = u->local_groups.find(resource);
    Json groups = it == u->local_groups.end() ? Json::array() : Json(it->second);
    return JsonReply(true, {{"Groups", groups}}, "");
  }
  if (call == "VerifyPasswordV2") {
    if (!IsText(body, "UUID") || !IsText(body, "Password") ||
        body.value("AllowPasswordExpiration", false) != true) {
      return JsonReply(false, nullptr, "Malformed request");
    }
    std::string uuid = body["UUID"];
    const AgentUser* u = user_where([&](const AgentUser& x) { return x.guid == uuid; });
    if (!u || u->password.empty() || u->password != body["Password"]) {
      return JsonReply(false, nullptr, "Invalid user name or password");
    }
    return JsonReply(
        true,
        {{"IsPasswordExpired", u->password_expired}, {"PasswordExpDate", u->password_exp_date}},
        "");
  }
  return JsonReply(false, nullptr, "Unknown call");
}

}  // namespace cloudsim
