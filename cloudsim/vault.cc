#include "cloudsim/vault.h"

#include <regex>

namespace cloudsim {
namespace {

using Json = nlohmann::json;

Reply JsonReply(bool success, const Json& result, const std::string& message) {
  return EnvelopeReply(success, result.is_null() ? std::string() : result.dump(), message);
}

Reply BadRequest(const std::string& message) {
  Reply r = EnvelopeReply(false, "", message);
  r.status = 400;
  return r;
}

// A literal of the query language: quotes inside are doubled.
const char kLiteral[] = "'((?:[^']|'')*)'";

std::string Unquote(const std::string& literal) {
  std::string out;
  for (size_t i = 0; i < literal.size(); ++i) {
    out.push_back(literal[i]);
    if (literal[i] == '\'') ++i;
  }
  return out;
}

Json Rows(const std::vector<std::string>& values, const std::string& column) {
  Json results = Json::array();
  for (const auto& v : values) results.push_back({{"Row", {{column, v}}}});
  return Json{{"Count", values.size()}, {"Results", results}};
}

bool HasTexts(const Json& body, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    if (!body.contains(k) || !body[k].is_string()) return false;
  }
  return true;
}

bool ValidGrants(const Json& grants) {
  if (!grants.is_array()) return false;
  for (const auto& g : grants) {
    if (!g.is_object() || g.size() != 4 ||
        !HasTexts(g, {"Principal", "PrincipalId", "PType", "Rights"})) {
      return false;
    }
  }
  return true;
}

}  // namespace

VaultService::VaultService(Tenant& tenant) {
  tenant.HandleAuthorized("/quendry/query", [this](const Request& req) { return Query(req); });
  for (const char* call :
       {"CheckoutPassword", "AddAccount", "UpdateAccount", "UpdatePassword",
        "SetAccountPermissions", "DeleteAccount", "RotatePassword", "SetResourcePermissions"}) {
    std::string name = call;
    tenant.HandleAuthorized("/ServerManage/" + name,
                            [this, name](const Request& req) { return Manage(name, req); });
  }
}

void VaultService::AddUser(const std::string& system_name, const std::string& internal_name,
                           const std::string& display_name, bool enabled, bool locked) {
  std::lock_guard lock(mu_);
  users_.push_back(User{system_name, internal_name, display_name, enabled, locked});
}

void VaultService::AddRole(const std::string& name, const std::string& id) {
  std::lock_guard lock(mu_);
  roles_.emplace_back(name, id);
}

std::optional<std::string> VaultService::RoleId(const std::string& name) const {
  std::lock_guard lock(mu_);
  for (const auto& [role, id] : roles_) {
    if (role == name) return id;
  }
  return std::nullopt;
}

void VaultService::AddResource(const std::string& table, const std::string& name,
                               const std::string& id) {
  std::lock_guard lock(mu_);
  resources_[table].emplace_back(name, id);
}

void VaultService::AddAccount(VaultAccount account) {
  std::lock_guard lock(mu_);
  std::string id = account.id;
  accounts_[id] = std::move(account);
}

std::optional<VaultAccount> VaultService::Account(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = accounts_.find(id);
  if (it == accounts_.end()) return std::nullopt;
  return it->second;
}

std::vector<VaultAccount> VaultService::Accounts() const {
  std::lock_guard lock(mu_);
  std::vector<VaultAccount> out;
  for (const auto& [id, a] : accounts_) out.push_back(a);
  return out;
}

Json VaultService::ResourceGrants(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = resource_grants_.find(id);
  return it == resource_grants_.end() ? Json() : it->second;
}

std::vector<std::string> VaultService::Scripts() const {
  std::lock_guard lock(mu_);
  return scripts_;
}

Reply VaultService::Query(const Request& req) {
  Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !HasTexts(body, {"Script"}) ||
      !body.contains("Args") || !body["Args"].is_object()) {
    return BadRequest("Malformed query request");
  }
  const std::string script = body["Script"];
  std::lock_guard lock(mu_);
  scripts_.push_back(script);
  static const std::regex info_q(
      std::string("select DisplayName as displayName, Enabled as enabled, Locked as locked, "
                  "InternalName as uuid, SystemName as username from DsUsers where SystemName=") +
      kLiteral);
  std::smatch m;
  if (std::regex_match(script, m, info_q)) {
    if (body["Args"] != Json{{"Caching", -1}, {"PageSize", 1}, {"Limit", 1}}) {
      return JsonReply(false, nullptr, "Unexpected Args");
    }
    Json results = Json::array();
    for (const auto& u : users_) {
      if (u.system_name != Unquote(m[1])) continue;
      results.push_back({{"Row",
                          {{"displayName", u.display_name},
                           {"enabled", u.enabled},
                           {"locked", u.locked},
                           {"uuid", u.internal_name},
                           {"username", u.system_name}}}});
      break;  // PageSize 1
    }
    return JsonReply(true, {{"Count", results.size()}, {"Results", results}}, "");
  }
  if (body["Args"] != Json{{"Caching", -1}}) return JsonReply(false, nullptr, "Unexpected Args");

  static const std::regex user_q(std::string("select InternalName from DsUsers where SystemName=") +
                                 kLiteral);
  static const std::regex role_q(std::string("select ID from Role where Name=") + kLiteral);
  static const std::regex resource_q(
      std::string("select ID from (Server|VaultDomain|VaultDatabase) where Name=") + kLiteral);
  static const std::regex account_q(std::string("select ID from VaultAccount where User=") +
                                    kLiteral +
                                    " and (Host|DomainID|DatabaseID|DeviceID)=" + kLiteral);
  std::vector<std::string> found;
  if (std::regex_match(script, m, user_q)) {
    for (const auto& u : users_) {
      if (u.system_name == Unquote(m[1])) found.push_back(u.internal_name);
    }
    return JsonReply(true, Rows(found, "InternalName"), "");
  }
  if (std::regex_match(script, m, role_q)) {
    for (const auto& [name, id] : roles_) {
      if (name == Unquote(m[1])) found.push_back(id);
    }
    return JsonReply(true, Rows(found, "ID"), "");
  }
  if (std::regex_match(script, m, resource_q)) {
    for (const auto& [name, id] : resources_[m[1]]) {
      if (name == Unquote(m[2])) found.push_back(id);
    }
    return JsonReply(true, Rows(found, "ID"), "");
  }
  if (std::regex_match(script, m, account_q)) {
    for (const auto& [id, a] : accounts_) {
      if (a.user == Unquote(m[1]) && a.column == m[2].str() && a.target_id == Unquote(m[3])) {
        found.push_back(id);
      }
    }
    return JsonReply(true, Rows(found, "ID"), "");
  }
  return JsonReply(false, nullptr, "Unrecognised query");
}

Reply VaultService::Manage(const std::string& call, const Request& req) {
  Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return BadRequest("Malformed request");
  std::lock_guard lock(mu_);
  auto account = [&](const char* key) -> VaultAccount* {
    if (!HasTexts(body, {key})) return nullptr;
    auto it = accounts_.find(body[key].get<std::string>());
    return it == accounts_.end() ? nullptr : &it->second;
  };
  if (call == "CheckoutPassword") {
    if (!body.contains("Lifetime") || !body["Lifetime"].is_number_unsigned()) {
      return BadRequest("Malformed Lifetime");
    }
    VaultAccount* a = account("ID");
    if (!a) return JsonReply(false, nullptr, "Account not found");
    a->checked_out = true;
    return JsonReply(true, {{"Password", a->password}, {"COID", "co-" + std::to_string(next_++)}},
                     "");
  }
  if (call == "AddAccount") {
    if (body.value("ComputerClass", "") != "Windows" || !HasTexts(body, {"User", "Password"}) ||
        body.contains("Host") == body.contains("DeviceID")) {
      return BadRequest("Malformed account");
    }
    VaultAccount a;
    a.id = "acct-" + std::to_string(next_++);
    a.user = body["User"];
    a.password = body["Password"];
    a.column = body.contains("Host") ? "Host" : "DeviceID";
    a.target_id = body[a.column];
    a.last_request = body;
    std::string id = a.id;
    accounts_[id] = std::move(a);
    return JsonReply(true, id, "");
  }
  if (call == "UpdateAccount") {
    if (body.contains("ComputerClass") || body.contains("Password") || !HasTexts(body, {"User"})) {
      return BadRequest("Malformed account");
    }
    VaultAccount* a = account("ID");
    if (!a) return JsonReply(false, nullptr, "Account not found");
    a->user = body["User"];
    a->last_request = body;
    return JsonReply(true, {{"PVID", a->id}}, "");
  }
  if (call == "UpdatePassword") {
    VaultAccount* a = account("ID");
    if (!a || !HasTexts(body, {"Password"})) return JsonReply(true, false, "");
    a->password = body["Password"];
    return JsonReply(true, true, "");
  }
  if (call == "SetAccountPermissions") {
    if (!body.contains("Grants") || !ValidGrants(body["Grants"]))
      return BadRequest("Malformed Grants");
    VaultAccount* a = account("PVID");
    if (!a) return JsonReply(false, nullptr, "Account not found");
    a->grants = body["Grants"];
    return JsonReply(true, true, "");
  }
  if (call == "SetResourcePermissions") {
    if (!HasTexts(body, {"ID"}) || !body.contains("Grants") || !ValidGrants(body["Grants"])) {
      return BadRequest("Malformed Grants");
    }
    resource_grants_[body["ID"]] = body["Grants"];
    return JsonReply(true, Json::object(), "");
  }
  if (call == "DeleteAccount") {
    VaultAccount* a = account("ID");
    if (!a) return JsonReply(true, false, "");
    accounts_.erase(a->id);
    return JsonReply(true, true, "");
  }
  if (call == "RotatePassword") {
    if (!body.contains("ignorecheckouts") || !body["ignorecheckouts"].is_boolean()) {
      return BadRequest("Malformed ignorecheckouts");
    }
    VaultAccount* a = account("ID");
    if (!a) return JsonReply(false, nullptr, "Account not found");
    if (a->checked_out && !body["ignorecheckouts"].get<bool>()) {
      return JsonReply(true,
                       {{"Success", false},
                        {"JobId", nullptr},
                        {"ReportUrl", nullptr},
                        {"Reason", "The account is checked out"}},
                       "");
    }
    std::string job = "job-" + std::to_string(next_++);
    a->password = "rotated-" + job;
    a->checked_out = false;
    return JsonReply(true,
                     {{"Success", true},
                      {"JobId", job},
                      {"ReportUrl", "https://tenant.example/jobs/" + job},
                      {"Reason", nullptr}},
                     "");
  }
  return BadRequest("Unknown call");
}

}  // namespace cloudsim
