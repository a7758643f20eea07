#include "settings/store.h"

#include <atomic>

#include "core/utf.h"
#include "platform/brand/brand.h"
#include "settings/protect.h"
#include "settings/registry_io.h"

namespace settings {

using internal::RegKey;

const WString& constSettingsRegistryPath() {
  static const WString* path =
      new WString(WSTR("SOFTWARE\\") + core::Utf8ToUtf16(brand::COMPANY) + WSTR("\\Agent"));
  return *path;
}

const WString& constSettingsSecureRegistryPath() {
  static const WString* path = new WString(constSettingsRegistryPath() + WSTR("\\SysData"));
  return *path;
}

core::Result<std::optional<std::string>> ReadSettingData(std::string_view name, bool secure) {
  RegKey key;
  auto opened = internal::OpenKey(constSettingsRegistryPath(), KEY_QUERY_VALUE, key);
  if (!opened.ok()) {
    if (internal::IsFileNotFound(opened.error())) return ErrSettingNotFound;
    return opened.error();
  }
  auto raw = internal::QueryValue(key.get(), name);
  if (!raw.ok()) {
    if (internal::IsFileNotFound(raw.error())) return ErrSettingNotFound;
    return std::optional<std::string>();
  }
  if (secure) {
    if (raw->type != REG_BINARY) return std::optional<std::string>();
    if (name == kOauthSecretName) {
      std::string sealed;
      std::string_view json(reinterpret_cast<const char*>(raw->data.data()), raw->data.size());
      RETURN_IF_ERROR(DecodeJson(json, sealed));
      ASSIGN_OR_RETURN(std::string clear, deobfuscate(name, sealed));
      if (clear.empty()) return std::optional<std::string>();
      ASSIGN_OR_RETURN(std::string data, JsonQuote(clear));
      return std::optional<std::string>(std::move(data));
    }
    ASSIGN_OR_RETURN(std::string data, UnprotectData(raw->data));
    return std::optional<std::string>(std::move(data));
  }
  std::optional<std::string> text = internal::AsText(*raw);
  if (!text || text->empty()) return std::optional<std::string>();
  return text;
}

namespace {

std::atomic<void (*)()> sealed_write_hook{nullptr};

// Which item key opens the sealed value stored now: the current one, else the one kept aside
// by an earlier write that did not finish; empty when no value is stored or none opens it. The
// value is read through a handle of its own: the writer's handle has no right to query.
core::Result<std::string> ItemKeyOfStoredValue(std::string_view name) {
  RegKey settings_key;
  auto opened = internal::OpenKey(constSettingsRegistryPath(), KEY_QUERY_VALUE, settings_key);
  if (!opened.ok()) {
    if (internal::IsFileNotFound(opened.error())) return std::string();
    return opened.error();
  }
  auto raw = internal::QueryValue(settings_key.get(), name);
  if (!raw.ok()) {
    if (internal::IsFileNotFound(raw.error())) return std::string();
    return raw.error();
  }
  if (raw->type != REG_BINARY) return std::string();
  std::string sealed;
  std::string_view json(reinterpret_cast<const char*>(raw->data.data()), raw->data.size());
  if (!DecodeJson(json, sealed).ok()) return std::string();
  size_t dollar = sealed.find('$');
  if (dollar == std::string::npos) return std::string();
  auto bytes = Base64Decode(std::string_view(sealed).substr(dollar + 1));
  if (!bytes.ok()) return std::string();
  for (const std::string& item : {ItemKeyName(name), KeptItemKeyName(name)}) {
    auto key = getSecureItem(item);
    if (key.ok() && !key->empty() && openWithItemKey(*key, *bytes).ok()) return *key;
  }
  return std::string();
}

core::Status WriteSealed(HKEY settings_key, std::string_view name, const std::string& text) {
  ASSIGN_OR_RETURN(Obfuscated sealed, obfuscate(name, text));
  ASSIGN_OR_RETURN(std::string sealed_json, JsonQuote(sealed.sealed));
  // Replacing the item key before the value is written would leave the stored value without
  // its key if the value write then failed: keep its key aside until the new value is in.
  // A stored value that cannot be read now is not overwritten: its key might be lost.
  ASSIGN_OR_RETURN(std::string old_key, ItemKeyOfStoredValue(name));
  if (!old_key.empty()) RETURN_IF_ERROR(setSecureItem(KeptItemKeyName(name), old_key));
  RETURN_IF_ERROR(setSecureItem(ItemKeyName(name), sealed.item_key));
  if (auto hook = sealed_write_hook.load()) hook();
  RETURN_IF_ERROR(internal::SetBinary(
      settings_key, name, std::vector<uint8_t>(sealed_json.begin(), sealed_json.end())));
  // The kept key has served its purpose once the new value is in.
  (void)deleteSecureItem(KeptItemKeyName(name));
  return core::Ok();
}

}  // namespace

void internal::SetSealedWriteHookForTesting(void (*hook)()) { sealed_write_hook.store(hook); }

core::Status WriteSettingData(std::string_view name, bool secure, const std::string& json,
                              const std::optional<std::string>& text) {
  RegKey key;
  RETURN_IF_ERROR(internal::CreateKey(constSettingsRegistryPath(), KEY_WRITE, key));
  if (secure && name == kOauthSecretName) {
    if (!text) return ErrObfuscationNotSupported;
    return WriteSealed(key.get(), name, *text);
  }
  if (secure) {
    ASSIGN_OR_RETURN(Bytes blob, ProtectData(json));
    return internal::SetBinary(key.get(), name, blob);
  }
  return internal::SetText(key.get(), name, json);
}

core::Status DeleteSetting(std::string_view name, bool secure) {
  RegKey key;
  RETURN_IF_ERROR(internal::CreateKey(constSettingsRegistryPath(), KEY_WRITE, key));
  if (secure && name == kOauthSecretName) {
    (void)deleteSecureItem(ItemKeyName(name));
    (void)deleteSecureItem(KeptItemKeyName(name));
  }
  return internal::DeleteValue(key.get(), name);
}

core::Result<std::string> GetStringSetting(std::string_view name) {
  std::string v;
  RETURN_IF_ERROR(GetSetting(name, false, v));
  return v;
}

core::Result<int64_t> GetIntSetting(std::string_view name) {
  int64_t v = 0;
  RETURN_IF_ERROR(GetSetting(name, false, v));
  return v;
}

core::Result<bool> GetBoolSetting(std::string_view name) {
  bool v = false;
  RETURN_IF_ERROR(GetSetting(name, false, v));
  return v;
}

core::Result<std::chrono::nanoseconds> GetTimeDurationSetting(std::string_view name) {
  std::chrono::nanoseconds v{0};
  RETURN_IF_ERROR(GetSetting(name, false, v));
  return v;
}

core::Result<std::string> GetSecureStringSetting(std::string_view name) {
  std::string v;
  RETURN_IF_ERROR(GetSetting(name, true, v));
  return v;
}

namespace {

template <typename T>
SettingValue<T> WithDefault(std::string_view name, T start, T def) {
  T v = std::move(start);
  auto st = GetSetting(name, false, v);
  if (st.ok()) return {std::move(v), std::nullopt};
  if (st.error().Is(ErrSettingNotFound)) return {std::move(def), std::nullopt};
  return {std::move(def), st.error()};
}

}  // namespace

SettingValue<int64_t> GetIntSettingWithDefault(std::string_view name, int64_t def) {
  return WithDefault<int64_t>(name, def, def);
}
SettingValue<std::string> GetStringSettingWithDefault(std::string_view name, std::string def) {
  return WithDefault<std::string>(name, def, def);
}
SettingValue<bool> GetBoolSettingWithDefault(std::string_view name, bool def) {
  return WithDefault<bool>(name, def, def);
}
SettingValue<std::chrono::nanoseconds> GetTimeDurationSettingWithDefault(
    std::string_view name, std::chrono::nanoseconds def) {
  return WithDefault<std::chrono::nanoseconds>(name, std::chrono::nanoseconds(0), def);
}

bool IsEnabled(std::string_view feature) {
  if (brand::COMPANY != "Marvalen" && feature == "AAPM") return false;
  auto v = GetStringSetting("Feature" + std::string(feature) + "Enabled");
  if (!v.ok()) return false;
  const std::string& s = *v;
  if (s.size() != 4) return false;
  static const char kTrue[] = "true";
  for (size_t i = 0; i < 4; ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kTrue[i]) return false;
  }
  return true;
}

}  // namespace settings
