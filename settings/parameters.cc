#include "settings/parameters.h"

#include <charconv>
#include <utility>

#include "core/format.h"
#include "errors/errors.h"
#include "platform/brand/brand.h"
#include "settings/duration.h"
#include "settings/store.h"

namespace settings {
namespace {

// The advice names the main brand whatever the build's company is: support is reached there.
constexpr std::string_view kNoShipDefaultMarker =
    "(default).  Please contact Marvalen if you need to modify this parameter.";
constexpr std::string_view kDefaultMarker = "(default)";
constexpr std::string_view kEmptyText = "(empty string)";

using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

Parameter Hidden(std::string description) {
  Parameter p;
  p.paramType = ParameterType::kString;
  p.defValue = std::string();
  p.description = std::move(description);
  return p;
}

Parameter Tunable(ParameterType type, ParameterValue def, bool no_ship, bool restart,
                  std::string description) {
  Parameter p;
  p.paramType = type;
  p.isVisible = true;
  p.canModify = true;
  p.isNoShip = no_ship;
  p.extraMsg = restart ? std::string(NeedRestartAgentMsg) : std::string();
  p.defValue = std::move(def);
  p.description = std::move(description);
  return p;
}

Parameter Duration(nanoseconds def, bool no_ship, bool restart, std::string description) {
  return Tunable(ParameterType::kDuration, def, no_ship, restart, std::move(description));
}

ParameterMap BuildCommonParameters() {
  ParameterMap m;
  m.emplace("OauthClientUuid", Hidden("OAuth client UUID"));
  m.emplace("OauthClientID", Hidden("OAuth client ID"));
  Parameter secret = Hidden("OAuth secret");
  secret.isSecret = true;
  m.emplace("OauthSecret", std::move(secret));
  m.emplace("OauthAppID", Hidden("OAuth application ID"));
  Parameter service_uri = Hidden("Backend service URI");
  service_uri.isVisible = true;
  m.emplace("ServiceURI", std::move(service_uri));
  m.emplace("MachineName", Hidden("Machine Name specified in wirrend command"));
  m.emplace("FQDN", Hidden("FQDN"));
  m.emplace("ResourceID", Hidden("ResourceID"));
  m.emplace("ResourceName", Hidden("ResourceName"));
  m.emplace("FeatureAAPMEnabled", Hidden("whether AAPM is enabled"));
  m.emplace("FeatureAgentAuthEnabled", Hidden("whether AgentAuth is enabled"));
  m.emplace("JoinMode", Hidden("How the machine is enrolled"));
  m.emplace("Owner", Hidden("Owner of the machine"));
  m.emplace("OwnerId", Hidden("ID for machine owner"));
  m.emplace("OwnerType", Hidden("Whether the owner is a user or a role"));
  m.emplace("TenantId", Hidden("TenantId"));
  m.emplace("MachineID", Hidden("MachineID"));
  m.emplace("ProxyURL",
            Tunable(ParameterType::kString, std::string(), false, true, "Proxy setting"));
  m.emplace("agent.http.timeout", Duration(minutes(2), false, true, "HTTP timeout"));
  m.emplace("agent.cert.validate", Tunable(ParameterType::kBool, true, true, true,
                                           "Whether to validate server certificate"));
  m.emplace("agent.lrpc2.connect.timeout",
            Duration(seconds(5), true, true, "LRPC2 handshake connection timeout"));
  m.emplace("agent.lrpc2.receive.timeout",
            Duration(minutes(5), true, true, "LRPC2 connection receive timeout"));
  m.emplace("agent.lrpc2.send.timeout",
            Duration(minutes(1), true, true, "LRPC2 connection send timeout"));
  m.emplace("lrpc2.client.connect.timeout",
            Duration(seconds(5), true, true, "LRPC2 client handshake connection timeout"));
  m.emplace("lrpc2.client.receive.timeout",
            Duration(minutes(5), true, true, "LRPC2 client connection receive timeout"));
  m.emplace("lrpc2.client.send.timeout",
            Duration(minutes(1), true, true, "LRPC2 client connection send timeout"));
  m.emplace("wirrend.http.timeout",
            Duration(minutes(5), false, false, "Http timeout for wirrend command"));
  m.emplace("cli.hook.wirrend", Tunable(ParameterType::kString, std::string(), false, false,
                                        "Command to execute after enrollment succeeds"));
  m.emplace("wirrend.agent.wait.time",
            Duration(seconds(3), false, false,
                     "Time to wait in wirrend before running the post-enroll commands"));
  m.emplace("agent.ping.timeout",
            Duration(seconds(20), false, true,
                     "Maximum time to wait for backend response before updating connection "
                     "status."));
  m.emplace("agent.online.status.refresh",
            Duration(minutes(1), false, false,
                     "Frequency for agent to connect to backend to update connection status"));
  m.emplace("LogLevel",
            Tunable(ParameterType::kString, std::string(), false, false, "Log level for ostrel"));
  // The second start-up step: the level's default depends on the build.
  m.at("LogLevel").defValue = std::string(brand::IsDebug() ? "DEBUG" : "INFO");
  return m;
}

core::Status CheckShowable(const Parameter& p) {
  if (p.isSecret || !p.isVisible) return errors::ERR_INTERNAL_PARAM.AsError();
  return core::Ok();
}

core::Status CheckModifiable(const Parameter& p) {
  RETURN_IF_ERROR(CheckShowable(p));
  if (!p.canModify) return errors::ERR_READ_ONLY.AsError();
  return core::Ok();
}

// A decimal whole number with an optional sign that fits in 64 bits, nothing else.
std::optional<int64_t> ParseInteger(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parsing the sign with the digits lets INT64_MIN through and refuses one beyond it.
  std::string signed_text = negative ? "-" + std::string(digits) : std::string(digits);
  int64_t value = 0;
  auto [end, ec] =
      std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

std::optional<bool> ParseBool(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"y", "Y", "yes",  "Yes",  "YES",
                                               "t", "T", "true", "True", "TRUE"};
  static constexpr std::string_view kFalse[] = {"n", "N", "no",    "No",    "NO",
                                                "f", "F", "false", "False", "FALSE"};
  for (std::string_view form : kTrue) {
    if (text == form) return true;
  }
  for (std::string_view form : kFalse) {
    if (text == form) return false;
  }
  return std::nullopt;
}

std::string ValueText(const ParameterValue& value) {
  struct Visitor {
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(const std::string& v) const {
      return v.empty() ? std::string(kEmptyText) : v;
    }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(nanoseconds v) const { return FormatDuration(v); }
  };
  return std::visit(Visitor{}, value);
}

// The stored value, or nothing when the store has none.
core::Result<std::optional<ParameterValue>> ReadStored(const Parameter& p, std::string_view name) {
  auto lift = [](auto result) -> core::Result<std::optional<ParameterValue>> {
    if (!result.ok()) {
      if (result.error().Is(ErrSettingNotFound)) return std::optional<ParameterValue>();
      return result.error();
    }
    return std::optional<ParameterValue>(ParameterValue(std::move(result).value()));
  };
  switch (p.paramType) {
    case ParameterType::kInteger:
      return lift(GetIntSetting(name));
    case ParameterType::kString:
      return lift(GetStringSetting(name));
    case ParameterType::kBool:
      return lift(GetBoolSetting(name));
    case ParameterType::kDuration:
      return lift(GetTimeDurationSetting(name));
  }
  return errors::ERR_OTHERS.AsError();
}

}  // namespace

const ParameterMap& commonParameters() {
  static const ParameterMap* const table = new ParameterMap(BuildCommonParameters());
  return *table;
}

core::Result<const ParameterMap*> ParamMapper::GetPlatformMap() const {
  return static_cast<const ParameterMap*>(nullptr);
}

core::Result<std::vector<const ParameterMap*>> ParamMapper::GetSupportedMaps() const {
  ASSIGN_OR_RETURN(const ParameterMap* platform, GetPlatformMap());
  return std::vector<const ParameterMap*>{&commonParameters(), platform};
}

const ParamMapperInterface& DEFAULT_PARAM_MAPPER() {
  static const ParamMapper mapper;
  return mapper;
}

std::optional<Parameter> GetParameter(std::string_view name) {
  auto maps = DEFAULT_PARAM_MAPPER().GetSupportedMaps();
  if (!maps.ok()) return std::nullopt;
  for (const ParameterMap* map : maps.value()) {
    if (map == nullptr) continue;
    auto it = map->find(name);
    if (it != map->end()) return it->second;
  }
  return std::nullopt;
}

core::Result<std::string> Parameter::GetDisplayResult(std::string_view name) const {
  RETURN_IF_ERROR(CheckShowable(*this));
  if (!isSetting) return ErrParameterNotSetting;
  ASSIGN_OR_RETURN(std::optional<ParameterValue> stored, ReadStored(*this, name));
  std::string_view marker;
  if (!stored) marker = isNoShip ? kNoShipDefaultMarker : kDefaultMarker;
  return core::Format("%s %s", ValueText(stored ? *stored : defValue), std::string(marker));
}

core::Result<ParameterValue> ParseParameterValue(ParameterType type, std::string_view text) {
  switch (type) {
    case ParameterType::kInteger:
      if (std::optional<int64_t> number = ParseInteger(text)) return ParameterValue(*number);
      return errors::ERR_REQUIRE_INTEGER.AsError();
    case ParameterType::kString:
      return ParameterValue(std::string(text));
    case ParameterType::kBool:
      if (std::optional<bool> flag = ParseBool(text)) return ParameterValue(*flag);
      return errors::ERR_REQUIRE_BOOL.AsError();
    case ParameterType::kDuration: {
      auto duration = ParseDuration(text);
      if (!duration.ok()) return errors::ERR_REQUIRE_DURATION.AsError();
      return ParameterValue(*duration);
    }
  }
  return errors::ERR_OTHERS.AsError();
}

core::Result<std::string> Parameter::SetValue(std::string_view name, std::string_view value) const {
  RETURN_IF_ERROR(CheckModifiable(*this));
  if (!isSetting) return ErrParameterNotSetting;
  ASSIGN_OR_RETURN(ParameterValue parsed, ParseParameterValue(paramType, value));
  RETURN_IF_ERROR(std::visit([&](const auto& v) { return SetSetting(name, false, v); }, parsed));
  return extraMsg;
}

core::Result<std::string> Parameter::Delete(std::string_view name) const {
  RETURN_IF_ERROR(CheckModifiable(*this));
  if (!isSetting) return ErrParameterNotSetting;
  RETURN_IF_ERROR(DeleteSetting(name, false));
  return extraMsg;
}

namespace {
core::Error Unknown() { return errors::ERR_UNKNOWN_PARAM.AsError(); }
}  // namespace

core::Result<std::string> GetDisplayResult(const std::optional<Parameter>& param,
                                           std::string_view name) {
  if (!param) return Unknown();
  return param->GetDisplayResult(name);
}

core::Result<std::string> SetValue(const std::optional<Parameter>& param, std::string_view name,
                                   std::string_view value) {
  if (!param) return Unknown();
  return param->SetValue(name, value);
}

core::Result<std::string> Delete(const std::optional<Parameter>& param, std::string_view name) {
  if (!param) return Unknown();
  return param->Delete(name);
}

core::Result<ParameterType> GetType(const std::optional<Parameter>& param) {
  if (!param) return Unknown();
  return param->GetType();
}

core::Result<ParameterValue> GetDefValue(const std::optional<Parameter>& param) {
  if (!param) return Unknown();
  return param->GetDefValue();
}

core::Result<bool> IsNoShip(const std::optional<Parameter>& param) {
  if (!param) return Unknown();
  return param->IsNoShip();
}

core::Result<std::string> GetExtraMsg(const std::optional<Parameter>& param) {
  if (!param) return Unknown();
  return param->GetExtraMsg();
}

}  // namespace settings
