// The settings known by name: each one's kind, visibility, default and the message to show
// after a change, and the three edits the settings-editing tool offers on them (show, set from
// a command-line text, reset to the default by deleting the stored value). The table is built
// once and read-only afterwards; lookups hand out copies.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/result.h"

namespace settings {

enum class ParameterType : int {
  kInteger = 1,
  kString = 2,
  kBool = 3,
  kDuration = 4,
};

// A default of the entry's kind: int64_t, text, bool or a duration.
using ParameterValue = std::variant<int64_t, std::string, bool, std::chrono::nanoseconds>;

inline constexpr std::string_view NeedRestartAgentMsg =
    "You need to restart the agent in order for the change to be effective.";

// Given for an entry that is not kept in the settings store; the editing tool reports it as
// ERR_SETTINGS_ONLY.
inline const core::Error ErrParameterNotSetting =
    core::Error::Sentinel("Parameter is not a setting");

// One entry of the table; its name is the table's key. The operations take the name where they
// touch the store. Refusals are the ERR_* values of errors/errors.h as core::Error (test them
// with errors::Is); store errors pass through unchanged.
struct Parameter {
  ParameterType paramType = ParameterType::kString;
  bool isVisible = false;
  bool canModify = false;
  bool isSecret = false;
  bool isNoShip = false;
  bool isSetting = true;
  std::string extraMsg;
  ParameterValue defValue;
  std::string description;

  // The value to show: "<value> <marker>", where the marker is empty for a stored value,
  // "(default)" for the default, or the support-only notice for a support-only default.
  core::Result<std::string> GetDisplayResult(std::string_view name) const;
  // Parses `value` by the entry's kind and stores it; gives `extraMsg`.
  core::Result<std::string> SetValue(std::string_view name, std::string_view value) const;
  // Removes the stored value so the default applies again; gives `extraMsg`. An absent value
  // gives the store's error (the system's error 2).
  core::Result<std::string> Delete(std::string_view name) const;

  core::Result<ParameterType> GetType() const { return paramType; }
  core::Result<ParameterValue> GetDefValue() const { return defValue; }
  core::Result<bool> IsNoShip() const { return isNoShip; }
  core::Result<std::string> GetExtraMsg() const { return extraMsg; }
};

// Names compare exactly, with case.
using ParameterMap = std::map<std::string, Parameter, std::less<>>;

// The table of known settings (32 entries), built on first use.
const ParameterMap& commonParameters();

class ParamMapperInterface {
 public:
  virtual ~ParamMapperInterface() = default;
  // The platform's own table, or null when it has none.
  virtual core::Result<const ParameterMap*> GetPlatformMap() const = 0;
  // The tables to search, in order; an entry may be null (an absent table).
  virtual core::Result<std::vector<const ParameterMap*>> GetSupportedMaps() const = 0;
};

// The common table, then the platform table (none on this system).
class ParamMapper : public ParamMapperInterface {
 public:
  core::Result<const ParameterMap*> GetPlatformMap() const override;
  core::Result<std::vector<const ParameterMap*>> GetSupportedMaps() const override;
};

// The one mapper, used by GetParameter.
const ParamMapperInterface& DEFAULT_PARAM_MAPPER();

// A copy of the named entry from the first supported table that holds it, or nothing.
std::optional<Parameter> GetParameter(std::string_view name);

// The value that a command-line text gives for an entry of `type`: a decimal whole number that
// fits in 64 bits, any text, one of the twenty true/false forms, or a duration ("0" or with
// units); otherwise that kind's refusal (ERR_REQUIRE_INTEGER, _BOOL, _DURATION).
core::Result<ParameterValue> ParseParameterValue(ParameterType type, std::string_view text);

// The operations on GetParameter's answer: nothing gives ERR_UNKNOWN_PARAM.
core::Result<std::string> GetDisplayResult(const std::optional<Parameter>& param,
                                           std::string_view name);
core::Result<std::string> SetValue(const std::optional<Parameter>& param, std::string_view name,
                                   std::string_view value);
core::Result<std::string> Delete(const std::optional<Parameter>& param, std::string_view name);
core::Result<ParameterType> GetType(const std::optional<Parameter>& param);
core::Result<ParameterValue> GetDefValue(const std::optional<Parameter>& param);
core::Result<bool> IsNoShip(const std::optional<Parameter>& param);
core::Result<std::string> GetExtraMsg(const std::optional<Parameter>& param);

}  // namespace settings
