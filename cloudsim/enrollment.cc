// The tenant's enrollment of a computer: the request checked key by key, the computer's OAuth
// application and vault resource made, the whole reply the enrollment tool stores, and the
// features switched on from the request.
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>

#include "cloudsim/device.h"

namespace cloudsim {
namespace {

using Json = nlohmann::json;

Reply Refused(const std::string& message) { return EnvelopeReply(false, "", message); }

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Trim(const std::string& text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return std::string(bytes * 2, '0');
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0F]);
  }
  return out;
}

enum class Kind { kText, kBool, kObject, kList };

bool Fits(const Json& v, Kind kind) {
  switch (kind) {
    case Kind::kText:
      return v.is_string();
    case Kind::kBool:
      return v.is_boolean();
    case Kind::kObject:
      return v.is_object();
    case Kind::kList:
      return v.is_array();
  }
  return false;
}

// The first fault of an enrollment request, empty when there is none: a key missing, of the
// wrong kind, or one this call does not take.
std::string RequestFault(const Json& body, const std::string& call, bool second_brand) {
  if (!body.is_object()) return "Invalid request: not an object";
  std::vector<std::pair<std::string, Kind>> keys = {
      {"AgentVersion", Kind::kText},
      {"Suffix", Kind::kText},
      {"OperatingSystem", Kind::kText},
      {"ResourceName", Kind::kText},
      {"Name", Kind::kText},
      {"FQDN", Kind::kText},
      {"Overwrite", Kind::kBool},
      {"Owner", Kind::kText},
      {"AgentResourceSettings", Kind::kObject},
      {"ResourcePolicy", Kind::kText},
      {"Sets", Kind::kList},
  };
  if (call == "/RegisterV3") keys.emplace_back("EnrollmentCode", Kind::kText);
  if (second_brand) {
    for (const char* k : {"DeviceID", "Assignee", "AgentAuthRoles"})
      keys.emplace_back(k, Kind::kText);
    if (call == "/EnrollV2") keys.emplace_back("CertificatePassword", Kind::kText);
  }
  for (const auto& [key, kind] : keys) {
    if (!body.contains(key)) return "Invalid request: missing \"" + key + "\"";
    if (!Fits(body[key], kind)) return "Invalid request: \"" + key + "\" has the wrong type";
  }
  for (const auto& item : body.items()) {
    const std::string& key = item.key();
    if (std::none_of(keys.begin(), keys.end(), [&](const auto& k) { return k.first == key; })) {
      return "Invalid request: unknown key \"" + key + "\"";
    }
  }
  if (body["Name"].get<std::string>().empty()) return "Invalid request: \"Name\" is empty";
  const Json& settings = body["AgentResourceSettings"];
  for (const auto& [key, value] : settings.items()) {
    if (!value.is_string()) return "Invalid request: resource setting \"" + key + "\" not a text";
  }
  if (settings.value("ComputerClass", "") != "Windows" ||
      settings.value("SessionType", "") != "Rdp" || !settings.contains("ResourceName")) {
    return "Invalid request: the resource settings lack their computer class, session type or "
           "name";
  }
  Json policies = Json::parse(body["ResourcePolicy"].get<std::string>(), nullptr, false);
  if (!policies.is_object()) return "Invalid request: \"ResourcePolicy\" is not a JSON object";
  for (const auto& [key, value] : policies.items()) {
    if (!value.is_string()) return "Invalid request: resource policy \"" + key + "\" not a text";
  }
  for (const Json& set : body["Sets"]) {
    if (!set.is_object() || set.size() != 1 || !set.contains("Name") || !set["Name"].is_string()) {
      return "Invalid request: a set that is not {\"Name\": text}";
    }
  }
  return "";
}

bool IsStandardSetting(const std::string& key) {
  return key == "ResourceName" || key == "ComputerClass" || key == "SessionType";
}

}  // namespace

void DeviceService::SetVault(VaultService* vault) {
  std::lock_guard lock(mu_);
  vault_ = vault;
}

Reply DeviceService::Enroll(const std::string& call, const Json& body, const std::string& code,
                            const std::optional<MfaUser>& session_user) {
  if (std::string fault = RequestFault(body, call, second_brand_); !fault.empty()) {
    return Refused(fault);
  }
  if (call == "/RegisterV3" &&
      !state_.registration_codes.count(body["EnrollmentCode"].get<std::string>())) {
    return Refused("Invalid enrollment code");
  }
  if (call == "/EnrollV2" && !state_.enrollment_codes.erase(code)) {
    return Refused("Invalid one-time pass code");
  }
  const std::string name = body["Name"].get<std::string>();
  auto existing = std::find_if(
      state_.machines.begin(), state_.machines.end(),
      [&](const EnrolledMachine& m) { return m.enrolled && Lower(m.name) == Lower(name); });
  const bool overwrite = existing != state_.machines.end();
  if (overwrite && !body["Overwrite"].get<bool>()) {
    return Refused("System " + name + " is already enrolled");
  }

  EnrollmentOwner owner = state_.code_owner;
  if (const std::string role = body["Owner"].get<std::string>(); !role.empty()) {
    std::optional<std::string> id = vault_ != nullptr ? vault_->RoleId(role) : std::nullopt;
    if (vault_ != nullptr && !id) return Refused("Role " + role + " not found");
    owner = {role, id.value_or(""), "Role"};
  } else if (session_user) {
    owner = {session_user->name, session_user->user_id, "User"};
  }

  const uint64_t n = next_machine_++;
  EnrolledMachine m = overwrite ? *existing : EnrolledMachine{};
  if (overwrite) {
    // The earlier enrollment's credentials end with the new one.
    if (!m.app_id.empty()) tenant_.RemoveApp(m.app_id);
  } else {
    m.name = name;
    m.uuid = "machine-" + std::to_string(n) + "-" + RandomHex(4);
    auto fixed = state_.resource_ids.find(name);
    m.resource_id = fixed != state_.resource_ids.end()
                        ? fixed->second
                        : "res-" + std::to_string(n) + "-" + RandomHex(4);
  }
  const std::string suffix = body["Suffix"].get<std::string>().empty()
                                 ? state_.tenant_suffix
                                 : body["Suffix"].get<std::string>();
  m.app_id = "agent-app-" + std::to_string(n);
  m.account_name = name + "$";
  m.client_id = name + "$@" + suffix;
  m.client_secret = RandomHex(16);
  m.resource_name = body["ResourceName"].get<std::string>();
  tenant_.AddApp({m.app_id, m.client_id, m.client_secret, {"ostrel"}});
  if (vault_ != nullptr && !overwrite) {
    vault_->AddResource("Server", m.resource_name, m.resource_id);
  }
  if (overwrite) {
    *existing = m;
  } else {
    state_.machines.push_back(m);
  }

  Json sets = Json::array();
  for (const Json& set : body["Sets"]) {
    const std::string set_name = set["Name"].get<std::string>();
    const bool known = state_.resource_sets.count(set_name) > 0;
    sets.push_back({{"Name", set_name},
                    {"Success", known},
                    {"Message", known ? "" : "Set " + set_name + " not found"}});
  }
  Json updates = Json::array();
  auto update = [&](const std::string& parameter, const std::string& value) {
    const bool refused = state_.refused_resource_keys.count(Lower(parameter)) > 0;
    updates.push_back({{"Parameter", parameter},
                       {"Value", value},
                       {"Success", !refused},
                       {"Message", refused ? "Parameter " + parameter + " is not supported" : ""}});
  };
  for (const auto& [k, v] : body["AgentResourceSettings"].items()) {
    if (!IsStandardSetting(k)) update(k, v.get<std::string>());
  }
  const Json policies = Json::parse(body["ResourcePolicy"].get<std::string>());
  for (const auto& [k, v] : policies.items()) {
    update(k, v.get<std::string>());
  }

  Json result = {
      {"AppID", m.app_id},
      {"Uuid", m.uuid},
      {"ResourceID", m.resource_id},
      {"ResourceName", m.resource_name},
      {"TenantId", state_.tenant_id},
      {"AccountName", m.account_name},
      {"Owner",
       {{"Principal", owner.principal},
        {"PrincipalId", owner.principal_id},
        {"PType", owner.type}}},
      {"SetResults", sets},
      {"ResourceUpdateResults", updates},
  };
  if (call == "/EnrollV2") {
    result["AccountName"] = m.client_id;
    result["AccountSecret"] = m.client_secret;
  } else {
    result["AgentName"] = m.client_id;
    result["AgentSecret"] = m.client_secret;
  }
  if (state_.reply_overrides.is_object()) {
    for (const auto& [k, v] : state_.reply_overrides.items()) result[k] = v;
  }
  for (const std::string& k : state_.drop_reply_keys) result.erase(k);
  return EnvelopeReply(true, result.dump(), "");
}

Reply DeviceService::EnableFeatures(const Json& body) {
  if (!body.is_object()) return Refused("Invalid request: not an object");
  for (const char* k : {"Uuid", "Features", "AgentAuthRoles", "AccountName", "ResourceName"}) {
    if (!body.contains(k) || !body[k].is_string()) {
      return Refused(std::string("Invalid request: \"") + k + "\" missing or not a text");
    }
  }
  if (body.size() != 5) return Refused("Invalid request: unknown keys");
  // A fixed result, as scripted.
  if (!state_.features.empty()) return EnvelopeReply(true, state_.features.dump(), "");
  auto machine =
      std::find_if(state_.machines.begin(), state_.machines.end(), [&](const EnrolledMachine& m) {
        return m.enrolled && m.uuid == body["Uuid"].get<std::string>();
      });
  if (machine == state_.machines.end()) return Refused("Unknown system");
  bool aapm = false, agentauth = false;
  const std::string features = body["Features"].get<std::string>();
  size_t start = 0;
  for (;;) {
    size_t comma = features.find(',', start);
    std::string item = Lower(Trim(
        features.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (item == "all") {
      aapm = agentauth = true;
    } else if (item == "aapm") {
      aapm = true;
    } else if (item == "agentauth") {
      agentauth = true;
    } else if (item != "none") {
      return Refused("Unknown feature " + item);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  machine->features = features;
  auto state = [&](bool asked, const char* name) {
    const bool failed = asked && state_.failed_features.count(name) > 0;
    return Json{
        {"Enabled", asked && !failed}, {"Update", asked}, {"UpdateSuccessful", asked && !failed}};
  };
  Json result = {{"FeatureAAPM", state(aapm, "aapm")},
                 {"FeatureAgentAuth", state(agentauth, "agentauth")},
                 {"Warnings", state_.feature_warnings}};
  return EnvelopeReply(true, result.dump(), "");
}

}  // namespace cloudsim
