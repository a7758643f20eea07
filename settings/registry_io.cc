#include "settings/registry_io.h"

#include "core/utf.h"
#include "platform/winapi/winapi.h"

namespace settings::internal {

core::Error RegistryError(LSTATUS status) {
  return winapi::SystemError(static_cast<uint32_t>(status));
}

bool IsFileNotFound(const core::Error& err) {
  auto code = err.FindWindowsCode();
  return code && *code == ERROR_FILE_NOT_FOUND;
}

core::Status OpenKey(WStringView path, REGSAM access, RegKey& key) {
  WString p(path);
  LSTATUS st = RegOpenKeyExW(HKEY_LOCAL_MACHINE, p.c_str(), 0, access | KEY_WOW64_64KEY, key.out());
  if (st != ERROR_SUCCESS) return RegistryError(st);
  return core::Ok();
}

core::Status CreateKey(WStringView path, REGSAM access, RegKey& key) {
  WString p(path);
  LSTATUS st = RegCreateKeyExW(HKEY_LOCAL_MACHINE, p.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               access | KEY_WOW64_64KEY, nullptr, key.out(), nullptr);
  if (st != ERROR_SUCCESS) return RegistryError(st);
  return core::Ok();
}

core::Result<RawValue> QueryValue(HKEY key, std::string_view name) {
  ASSIGN_OR_RETURN(WString wname, core::Utf8ToUtf16Z(name));
  RawValue v;
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = 0;
    LSTATUS st = RegQueryValueExW(key, wname.c_str(), nullptr, &v.type, nullptr, &size);
    if (st != ERROR_SUCCESS) return RegistryError(st);
    v.data.resize(size);
    DWORD got = size;
    st = RegQueryValueExW(key, wname.c_str(), nullptr, &v.type, v.data.data(), &got);
    if (st == ERROR_MORE_DATA) continue;  // grew in between
    if (st != ERROR_SUCCESS) return RegistryError(st);
    v.data.resize(got);
    return v;
  }
  return RegistryError(ERROR_MORE_DATA);
}

std::optional<std::string> AsText(const RawValue& v) {
  if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) return std::nullopt;
  WString text;
  for (size_t i = 0; i + 1 < v.data.size(); i += 2) {
    WCHAR c = static_cast<WCHAR>(v.data[i] | (v.data[i + 1] << 8));
    if (c == 0) break;
    text += c;
  }
  return core::Utf16ToUtf8(text);
}

core::Status SetText(HKEY key, std::string_view name, std::string_view text) {
  ASSIGN_OR_RETURN(WString wname, core::Utf8ToUtf16Z(name));
  WString wtext = core::Utf8ToUtf16(text);
  wtext.push_back(0);
  LSTATUS st =
      RegSetValueExW(key, wname.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wtext.data()),
                     static_cast<DWORD>(wtext.size() * sizeof(WCHAR)));
  if (st != ERROR_SUCCESS) return RegistryError(st);
  return core::Ok();
}

core::Status SetBinary(HKEY key, std::string_view name, const std::vector<uint8_t>& data) {
  ASSIGN_OR_RETURN(WString wname, core::Utf8ToUtf16Z(name));
  LSTATUS st = RegSetValueExW(key, wname.c_str(), 0, REG_BINARY, data.data(),
                              static_cast<DWORD>(data.size()));
  if (st != ERROR_SUCCESS) return RegistryError(st);
  return core::Ok();
}

core::Status DeleteValue(HKEY key, std::string_view name) {
  ASSIGN_OR_RETURN(WString wname, core::Utf8ToUtf16Z(name));
  LSTATUS st = RegDeleteValueW(key, wname.c_str());
  if (st != ERROR_SUCCESS) return RegistryError(st);
  return core::Ok();
}

}  // namespace settings::internal
