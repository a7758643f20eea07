// The settings store: one registry value per setting under HKLM\SOFTWARE\<COMPANY>\Agent.
// Plain settings hold the JSON text of their value (REG_SZ); settings written with the secure
// flag are stored protected (REG_BINARY, see protect.h). Nothing is cached: every call opens
// the key, does its one read, write or delete and closes it, so another program's change is
// seen by the next read.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/result.h"
#include "platform/win32.h"
#include "settings/json.h"

namespace settings {

// The error of an absent setting; the getters with a default turn it into their default.
inline const core::Error ErrSettingNotFound = core::Error::Sentinel("Setting not found");

// "SOFTWARE\<COMPANY>\Agent" and its "SysData" subkey, built once.
const WString& constSettingsRegistryPath();
const WString& constSettingsSecureRegistryPath();

// The raw steps under the typed operations. `ReadSettingData` gives the JSON text read, or
// nothing for a value that exists but holds nothing readable.
core::Result<std::optional<std::string>> ReadSettingData(std::string_view name, bool secure);
// `text` is the value itself when it is a text (sealing needs it).
core::Status WriteSettingData(std::string_view name, bool secure, const std::string& json,
                              const std::optional<std::string>& text);

// Reads the setting and decodes it into `destination`, which changes only when a value was
// read and decoded.
template <typename T>
core::Status GetSetting(std::string_view name, bool secure, T& destination) {
  ASSIGN_OR_RETURN(std::optional<std::string> data, ReadSettingData(name, secure));
  if (!data) return core::Ok();
  return DecodeJson(*data, destination);
}

template <typename T>
core::Status SetSetting(std::string_view name, bool secure, const T& value) {
  ASSIGN_OR_RETURN(std::string json, EncodeJson(value));
  std::optional<std::string> text;
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    text = std::string(std::string_view(value));
  }
  return WriteSettingData(name, secure, json, text);
}

// Deleting a value that is not stored gives the system's error 2, not ErrSettingNotFound.
core::Status DeleteSetting(std::string_view name, bool secure);

// A getter's value together with its error, for the getters whose value matters either way.
template <typename T>
struct SettingValue {
  T value{};
  std::optional<core::Error> error;
  bool ok() const { return !error.has_value(); }
};

core::Result<std::string> GetStringSetting(std::string_view name);
core::Result<int64_t> GetIntSetting(std::string_view name);
core::Result<bool> GetBoolSetting(std::string_view name);
core::Result<std::chrono::nanoseconds> GetTimeDurationSetting(std::string_view name);
core::Result<std::string> GetSecureStringSetting(std::string_view name);

// An absent, empty or unreadable value gives the default without an error; another error
// gives the default and that error.
SettingValue<int64_t> GetIntSettingWithDefault(std::string_view name, int64_t def);
SettingValue<std::string> GetStringSettingWithDefault(std::string_view name, std::string def);
SettingValue<bool> GetBoolSettingWithDefault(std::string_view name, bool def);
// As above, except that a value that is present but empty or unreadable gives zero: a zero
// duration is an ordinary value ("no time-out") for the readers.
SettingValue<std::chrono::nanoseconds> GetTimeDurationSettingWithDefault(
    std::string_view name, std::chrono::nanoseconds def);

namespace internal {
// `hook` runs in the sealed-value writer after the new item key is stored and before the value
// is: tests stop a writer there to show that the stored secret still opens. Null removes it.
void SetSealedWriteHookForTesting(void (*hook)());
}  // namespace internal

// Whether a cloud feature is switched on: "Feature<feature>Enabled" reads "true" in any case.
bool IsEnabled(std::string_view feature);

}  // namespace settings
