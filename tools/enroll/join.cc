#include "tools/enroll/join.h"

#include <chrono>

#include "cli/io/io.h"
#include "core/format.h"
#include "errors/errors.h"
#include "platform/brand/brand.h"
#include "platform/config/config.h"
#include "platform/logging/logging.h"
#include "platform/osapi/osapi.h"
#include "platform/unicode/unicode.h"
#include "platform/version/version.h"
#include "rest/cloudclient.h"
#include "rest/kesmo/client/client.h"
#include "rest/vimbry-kit/restapi/restapi.h"
#include "settings/json.h"
#include "settings/store.h"
#include "tools/enroll/platform.h"
#include "tools/enroll/user_auth.h"

namespace enroll {
namespace {

using Json = nlohmann::json;

constexpr char kSourceTag[] = "ostrel";
constexpr char kScope[] = "ostrel";
constexpr auto kDefaultHttpTimeout = std::chrono::seconds(300);

std::shared_ptr<rest::CloudClientConfig> ClientConfig() {
  auto config = std::make_shared<rest::CloudClientConfig>();
  config->SrcHeader = kSourceTag;
  config->Timeout =
      settings::GetTimeDurationSettingWithDefault("wirrend.http.timeout", kDefaultHttpTimeout)
          .value;
  return config;
}

// A plain setting of the enrollment; its write failure is only logged.
void Save(const char* name, const std::string& value) {
  if (core::Status st = settings::SetSetting(name, false, value); !st.ok()) {
    logging::Errorf("Couldn't save setting %s: %v", name, st.error());
  }
}

const Json* Find(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A reply value shown in a message: a text as it is, anything else as its JSON text.
std::string Shown(const Json& obj, const char* key) {
  const Json* v = Find(obj, key);
  if (v == nullptr || v->is_null()) return "";
  if (v->is_string()) return v->get<std::string>();
  return v->dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool IsTrue(const Json& obj, const char* key) {
  const Json* v = Find(obj, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

bool IsFalse(const Json& obj, const char* key) {
  const Json* v = Find(obj, key);
  return v != nullptr && v->is_boolean() && !v->get<bool>();
}

// Resource sets the cloud did not add the computer to.
bool ReportSets(const Json& reply) {
  bool warned = false;
  logging::Info("Saved Settings. Attempting to see if resource has been added to set...");
  const Json* results = Find(reply, "SetResults");
  if (results == nullptr || !results->is_array()) {
    io::USER_INFO("Warning: Failed to add resource to set");
    return false;
  }
  for (const Json& entry : *results) {
    if (!entry.is_object()) {
      io::USER_INFO("Warning: Failed to add resource to set");
    } else if (IsFalse(entry, "Success")) {
      io::USER_INFO("Warning: Failed to add resource to set [%s]", Shown(entry, "Name"));
      io::USER_VERBOSE("Details: %s", Shown(entry, "Message"));
      warned = true;
    } else {
      logging::Infof("Added resource to set [%s]", Shown(entry, "Name"));
    }
  }
  return warned;
}

// Resource settings and policies the cloud did not apply.
bool ReportResourceUpdates(const Json& reply) {
  bool warned = false;
  const Json* results = Find(reply, "ResourceUpdateResults");
  if (results == nullptr || !results->is_array()) {
    io::USER_INFO("Warning: Failed to set resource settings/policies.");
    return false;
  }
  for (const Json& entry : *results) {
    if (!entry.is_object()) {
      io::USER_INFO("Warning: Failed to set resource settings/policies.");
    } else if (!IsTrue(entry, "Success")) {
      io::USER_INFO("Warning: Failed to update setting [%s] with value [%s] on the resource",
                    Shown(entry, "Parameter"), Shown(entry, "Value"));
      io::USER_VERBOSE("Details: %s", Shown(entry, "Message"));
      warned = true;
    }
  }
  return warned;
}

std::string PermissionText(const char* what, const rest::Permission& p) {
  return core::Format("%s (Name: [%s] Type: [%s] Rights: [%s])", what, p.Principal, p.PType,
                      p.Rights);
}

core::Status SetPermissions(const EnrollParams& params) {
  if (params.permissions.empty()) return core::Ok();
  logging::Info("Setting Resource permissions");
  std::string resource_id = settings::GetStringSetting("ResourceID").value_or("");
  ASSIGN_OR_RETURN(std::shared_ptr<rest::CloudClient> client, AuthenticatedClient());
  kesmo::client::ValidatedPermissions checked =
      kesmo::client::ValidatePermissions(*client, params.permissions, "resource");
  std::vector<errors::Warning> warnings = checked.warnings;
  for (const rest::Permission& p : checked.valid) {
    core::Status st = client->SetResourcePermissions(resource_id, {p});
    if (!st.ok()) {
      errors::Warning w{PermissionText("Failed to set resource permission", p), st.error().text()};
      logging::Errorf("%s. Detail: %s", w.Message, w.Detail);
      warnings.push_back(std::move(w));
    } else {
      logging::Infof("%s", PermissionText("Successfully set resource permission", p));
    }
  }
  for (const errors::Warning& w : warnings) {
    io::USER_WARN("Warning: %s", w.Message);
    io::USER_VERBOSE("Details: %s", w.Detail);
  }
  return core::Ok();
}

// Whether a feature came out on; a failed update is logged with the feature's name.
bool FeatureOn(const rest::FeatureState& state, const std::string& display_name) {
  if (state.Update && !state.UpdateSuccessful) {
    logging::Errorf("Feature failed to enable: %s", display_name);
  }
  const bool on = state.Update && state.Enabled;
  if (on) logging::Infof("Feature enabled: %s", display_name);
  return on;
}

core::Result<bool> EnableFeatures(const EnrollParams& params, rest::CloudClient& client) {
  logging::Infof("Enabling features: %s on %s...", params.features, params.tenant);
  Json request = {
      {"Uuid", settings::GetStringSetting("OauthClientUuid").value_or("")},
      {"Features", params.features},
      {"AgentAuthRoles", params.welcome},
      {"AccountName", settings::GetStringSetting("AccountName").value_or("")},
      {"ResourceName", settings::GetStringSetting("ResourceName").value_or("")},
  };
  auto result = client.EnableFeaturesV2(request);
  if (!result.ok()) {
    logging::Errorf("Failed to enable specified features: %v", result.error());
    return result.error();
  }
  if (brand::IsQuessardAgent()) {
    Save("FeatureAgentAuthEnabled", "true");
    return false;
  }
  rest::EnableFeaturesV2Result features = result->value_or(rest::EnableFeaturesV2Result{});
  const bool agentauth =
      FeatureOn(features.FeatureAgentAuth, config::MARVALEN_AGENT_AUTHENTICATION());
  const bool aapm = FeatureOn(features.FeatureAAPM, std::string(config::FEATURE_AAPM_PRETTY_NAME));
  Save("FeatureAgentAuthEnabled", agentauth ? "true" : "false");
  Save("FeatureAAPMEnabled", aapm ? "true" : "false");
  for (const std::string& warning : features.Warnings) io::USER_INFO("Warning: %s", warning);
  return !features.Warnings.empty();
}

// Sends the request by the way the options chose; the reply's result object.
core::Result<Json> SendEnrollment(const EnrollParams& params, const Json& request) {
  ASSIGN_OR_RETURN(std::shared_ptr<rest::CloudClient> anonymous, AnonymousClient(params));
  core::Result<std::optional<Json>> reply = std::optional<Json>();
  if (!params.code.empty()) {
    logging::Infof("Enrolling to %s via enrollment code...", params.tenant);
    reply = anonymous->RegisterV3(request);
  } else if (!params.otpCode.empty()) {
    reply = anonymous->EnrollV2(request, params.otpCode);
  } else {
    ASSIGN_OR_RETURN(std::shared_ptr<rest::EnrollmentClient> session,
                     AuthenticateUser(params.username, anonymous));
    reply = session->EnrollV3(request);
  }
  if (!reply.ok()) return reply.error();
  return reply->value_or(Json::object());
}

core::Result<bool> joinToCloudService(EnrollParams& params) {
  ASSIGN_OR_RETURN(Json request, EnrollmentRequest(params));
  core::Result<Json> reply = SendEnrollment(params, request);
  if (!reply.ok()) {
    logging::Errorf("Error in attempting to join %s", params.tenant);
    return reply.error();
  }
  logging::Info("Initial join successful.  Attempting to save settings...");
  if (!reply->is_object() || reply->empty()) {
    return core::Error("Got an empty response from the service");
  }
  if (core::Status st = StoreReply(params, *reply, params.code.empty() && !params.otpCode.empty());
      !st.ok()) {
    logging::Errorf("Couldn't save settings!  Problem: %v", st.error());
    return st.error();
  }
  bool warned = ReportSets(*reply);
  warned = ReportResourceUpdates(*reply) || warned;

  logging::Info("Attempting to connect to backend ...");
  core::Result<std::shared_ptr<rest::CloudClient>> client = AuthenticatedClient();
  if (!client.ok()) {
    logging::Errorf("Failed to authenticate cloud client: %v", client.error());
    return client.error();
  }
  logging::Info("Connected to web server. Settings Permissions...");
  RETURN_IF_ERROR(SetPermissions(params));
  logging::Info("Web session established!  Attempting to save features...");
  if (params.features.empty() || unicode::EqualFold(params.features, "none")) {
    logging::Info("Found no feature to save.");
    return warned;
  }
  ASSIGN_OR_RETURN(bool feature_warnings, EnableFeatures(params, **client));
  return warned || feature_warnings;
}

// The post-enroll step: the platform's configuration, through a client of its own.
core::Status postEnroll(EnrollParams& params) {
  ASSIGN_OR_RETURN(std::shared_ptr<rest::CloudClient> client, AuthenticatedClient());
  if (params.platformInstance != nullptr) (void)params.platformInstance->PostEnroll(client);
  return core::Ok();
}

}  // namespace

core::Result<std::shared_ptr<rest::CloudClient>> AnonymousClient(const EnrollParams& params) {
  // A proxy of an earlier enrollment must not carry this one.
  (void)settings::DeleteSetting("ProxyURL", false);
  auto config = ClientConfig();
  config->Service = params.tenant;
  config->Proxy = params.proxy;
  return rest::GetAnonymousCloudClient(config);
}

core::Result<std::shared_ptr<rest::CloudClient>> AuthenticatedClient() {
  auto config = ClientConfig();
  config->Scope = kScope;
  return rest::GetConfidentialClientCloudClient(config, std::nullopt);
}

core::Result<Json> EnrollmentRequest(const EnrollParams& params) {
  const bool second_brand = !brand::IsMarvalenAgent();
  Json resource_settings = {
      {"ResourceName", params.resName}, {"ComputerClass", "Windows"}, {"SessionType", "Rdp"}};
  for (const auto& [key, value] : params.settings) resource_settings[key] = value;
  nlohmann::ordered_json policies = nlohmann::ordered_json::object();
  for (const auto& [key, value] : params.policies) policies[key] = value;
  ASSIGN_OR_RETURN(std::string policy_text, settings::WriteJson(policies));
  Json sets = Json::array();
  for (const TextMap& set : params.sets) sets.push_back(set);

  Json request = {
      {"AgentVersion", version::GetFullVersion()},
      {"Suffix", params.suffix},
      {"OperatingSystem", osapi::GetOperatingSystemName()},
      {"ResourceName", params.resName},
      {"Name", params.name},
      {"FQDN", params.hostAddr},
      {"Overwrite", params.force},
      {"Owner", params.owner},
      {"AgentResourceSettings", resource_settings},
      {"ResourcePolicy", policy_text},
      {"Sets", sets},
  };
  if (!params.code.empty()) request["EnrollmentCode"] = params.code;
  if (second_brand) {
    request["DeviceID"] = osapi::GetDeviceID();
    if (!params.otpCode.empty()) {
      request["Owner"] = "";
      request["Suffix"] = "";
      request["CertificatePassword"] = "";
    }
    request["Assignee"] = params.assignee;
    request["AgentAuthRoles"] = params.welcome;
  }
  return request;
}

core::Status StoreReply(const EnrollParams& params, const Json& reply, bool one_time_code) {
  Save("MachineName", params.resName);
  Save("FQDN", params.hostAddr);
  Save("ServiceURI", params.tenant);
  if (!params.proxy.empty()) Save("ProxyURL", params.proxy);

  const std::pair<const char*, const char*> identity[] = {
      {"AccountName", "AccountName"}, {"AppID", "OauthAppID"},          {"Uuid", "OauthClientUuid"},
      {"ResourceID", "ResourceID"},   {"ResourceName", "ResourceName"}, {"TenantId", "TenantId"},
  };
  for (const auto& [key, setting] : identity) {
    const Json* v = Find(reply, key);
    if (v != nullptr && v->is_string() && !v->get<std::string>().empty()) {
      Save(setting, v->get<std::string>());
    }
  }

  if (brand::IsMarvalenAgent()) {
    const Json* owner = Find(reply, "Owner");
    if (owner == nullptr || !owner->is_object()) {
      return core::Error("Couldn't find Owner in server response");
    }
    std::string texts[3];
    const char* keys[3] = {"Principal", "PrincipalId", "PType"};
    for (int i = 0; i < 3; ++i) {
      const Json* v = Find(*owner, keys[i]);
      if (v == nullptr || !v->is_string()) {
        std::string kind =
            v == nullptr ? "nothing" : restapi::json_rules::KindName(nlohmann::ordered_json(*v));
        return core::Errorf("Couldn't find owner as server response Found %s Expected string",
                            kind);
      }
      texts[i] = v->get<std::string>();
    }
    Save("Owner", texts[0]);
    Save("OwnerId", texts[1]);
    Save("OwnerType", texts[2]);
  }

  const char* id_key = one_time_code ? "AccountName" : "AgentName";
  const char* secret_key = one_time_code ? "AccountSecret" : "AgentSecret";
  core::Status client_id = core::Ok();
  const Json* id = Find(reply, id_key);
  if (id != nullptr && id->is_string() && !id->get<std::string>().empty()) {
    client_id = settings::SetSetting("OauthClientID", false, id->get<std::string>());
  } else {
    client_id = core::Errorf("Setting \"%s\" is not provided in the response!", id_key);
  }
  const Json* secret = Find(reply, secret_key);
  if (secret == nullptr) return core::Error("Couldn't find OAUTH secret in server response!");
  // A secret that is not a text is refused by the store; the client made from the settings
  // then fails for want of it.
  core::Status st =
      secret->is_string()
          ? settings::SetSetting("OauthSecret", true, secret->get<std::string>())
          : settings::SetSetting("OauthSecret", true, nlohmann::ordered_json(*secret));
  if (!st.ok()) {
    logging::Errorf("Couldn't save the OAuth secret: %v", st.error());
    // The secret of an earlier enrollment must not stay beside this one's client id.
    (void)settings::DeleteSetting("OauthSecret", true);
  }
  return client_id;
}

core::Result<bool> join(EnrollParams& params) {
  logging::Infof("Attempting to join %s", params.tenant);
  ASSIGN_OR_RETURN(bool warned, joinToCloudService(params));
  RETURN_IF_ERROR(postEnroll(params));
  return warned;
}

}  // namespace enroll
