#include "cloudsim/services_fixture.h"

#include <openssl/evp.h>

#include "core/format.h"

namespace cloudsim {
namespace {

using Json = nlohmann::json;

core::Result<std::string> FromBase64(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return core::Error("bundle_base64 is not base64");
  size_t pad = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace

core::Result<std::unique_ptr<TenantServices>> InstallServicesFromFixture(const Json& j,
                                                                         Server& server,
                                                                         Tenant& tenant) {
  auto s = std::make_unique<TenantServices>();
  s->mfa = std::make_unique<MfaService>(server, tenant);
  for (const auto& u : j.value("mfa_users", Json::array())) {
    MfaUser user;
    user.name = u.at("name").get<std::string>();
    user.display_name = u.value("display_name", "");
    user.user_id = u.value("user_id", "");
    user.email = u.value("email", "");
    user.pod_fqdn = u.value("pod_fqdn", "");
    user.pod_redirects = u.value("pod_redirects", 0);
    user.reset_message = u.value("reset_message", "");
    for (const auto& c : u.value("challenges", Json::array())) {
      std::vector<MfaMechanism> choices;
      for (const auto& m : c) {
        choices.push_back(MfaMechanism{
            m.at("name").get<std::string>(), m.value("prompt_select", ""),
            m.value("prompt_chosen", ""), m.value("answer_type", "Text"), m.value("answer", ""),
            m.value("pending_polls", 0), m.value("deny", false), m.value("noncommital", false)});
      }
      user.challenges.push_back(std::move(choices));
    }
    s->mfa->AddUser(std::move(user));
  }
  for (const auto& c : j.value("one_time_codes", Json::array())) {
    s->mfa->AddOneTimeCode(c.at("code").get<std::string>(), c.at("name").get<std::string>(),
                           c.value("display_name", ""));
  }

  s->vault = std::make_unique<VaultService>(tenant);
  const Json dir = j.value("directory", Json::object());
  for (const auto& u : dir.value("users", Json::array())) {
    s->vault->AddUser(u.at("system_name").get<std::string>(),
                      u.at("internal_name").get<std::string>(), u.value("display_name", ""),
                      u.value("enabled", true), u.value("locked", false));
  }
  for (const auto& r : dir.value("roles", Json::array())) {
    s->vault->AddRole(r.at("name").get<std::string>(), r.at("id").get<std::string>());
  }
  for (const auto& r : dir.value("resources", Json::array())) {
    std::string table = r.at("table").get<std::string>();
    if (table != "Server" && table != "VaultDomain" && table != "VaultDatabase") {
      return core::Errorf("unknown resource table %s", table);
    }
    s->vault->AddResource(table, r.at("name").get<std::string>(), r.at("id").get<std::string>());
  }
  for (const auto& a : dir.value("accounts", Json::array())) {
    VaultAccount account;
    account.id = a.at("id").get<std::string>();
    account.user = a.at("user").get<std::string>();
    account.column = a.value("column", "Host");
    account.target_id = a.at("target_id").get<std::string>();
    account.password = a.value("password", "");
    account.checked_out = a.value("checked_out", false);
    s->vault->AddAccount(std::move(account));
  }

  const Json agent = j.value("agent", Json::object());
  const std::string prefix = agent.value("prefix", "/serveragent");
  if (prefix != "/serveragent" && prefix != "/talvenor") {
    return core::Errorf("agent prefix %s is neither brand's", prefix);
  }
  s->agent = std::make_unique<AgentService>(tenant, prefix);
  for (const auto& u : agent.value("users", Json::array())) {
    AgentUser user;
    user.name = u.at("name").get<std::string>();
    user.guid = u.at("guid").get<std::string>();
    user.uid = u.value("uid", 0u);
    user.groups = u.value("groups", Json::array());
    user.password_expired = u.value("password_expired", false);
    user.systems = u.value("systems", std::set<std::string>{});
    user.local_groups = u.value("local_groups", std::map<std::string, std::vector<std::string>>{});
    user.password = u.value("password", "");
    user.password_exp_date = u.value("password_exp_date", "");
    s->agent->AddUser(std::move(user));
  }
  for (const auto& g : agent.value("groups", Json::array())) {
    AgentGroup group;
    group.name = g.at("name").get<std::string>();
    group.guid = g.at("guid").get<std::string>();
    group.gid = g.value("gid", 0u);
    group.members = g.value("members", Json::array());
    s->agent->AddGroup(std::move(group));
  }

  s->device = std::make_unique<DeviceService>(tenant, server, *s->mfa, prefix);
  const Json dev = j.value("device", Json::object());
  DeviceTenantState state;
  state.enrollment_codes = dev.value("enrollment_codes", std::set<std::string>{});
  state.features = dev.value("features", Json::object());
  state.vesk_host = dev.value("vesk_host", state.vesk_host);
  state.vesk_issuer = dev.value("vesk_issuer", state.vesk_issuer);
  ASSIGN_OR_RETURN(state.bundle, FromBase64(dev.value("bundle_base64", "")));
  const Json own = dev.value("vesk_bundles_base64", Json::object());
  for (const auto& [user, bundle] : own.items()) {
    if (!bundle.is_string()) return core::Errorf("vesk_bundles_base64: %s is not a text", user);
    ASSIGN_OR_RETURN(state.bundles[user], FromBase64(bundle.get<std::string>()));
  }
  state.mdm_allowed = dev.value("mdm_allowed", true);
  state.offline_otp_url = dev.value("offline_otp_url", state.offline_otp_url);
  for (const auto& m : dev.value("machines", Json::array())) {
    state.machines.push_back(EnrolledMachine{m.at("uuid").get<std::string>(),
                                             m.at("client_id").get<std::string>(),
                                             m.value("app_id", "")});
  }
  state.registration_codes = dev.value("registration_codes", std::set<std::string>{});
  state.tenant_id = dev.value("tenant_id", state.tenant_id);
  state.tenant_suffix = dev.value("tenant_suffix", state.tenant_suffix);
  if (const Json owner = dev.value("code_owner", Json::object()); !owner.empty()) {
    state.code_owner = {owner.value("principal", ""), owner.value("principal_id", ""),
                        owner.value("type", "User")};
  }
  state.resource_ids = dev.value("resource_ids", std::map<std::string, std::string>{});
  state.resource_sets = dev.value("resource_sets", std::set<std::string>{});
  state.refused_resource_keys = dev.value("refused_resource_keys", std::set<std::string>{});
  state.feature_warnings = dev.value("feature_warnings", std::vector<std::string>{});
  state.failed_features = dev.value("failed_features", std::set<std::string>{});
  s->device->Set(std::move(state));
  s->device->SetVault(s->vault.get());
  return s;
}

}  // namespace cloudsim
