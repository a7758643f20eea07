#include "platform/windows/regkey.h"

#include <cstring>
#include <vector>

#include "core/utf.h"
#include "platform/winapi/winapi.h"

namespace windows {
namespace {

const core::Error kErrUnexpectedType = core::Error::Sentinel("unexpected key value type");

core::Error StatusError(LSTATUS status) {
  return winapi::SystemError(static_cast<uint32_t>(status));
}

core::Result<std::vector<BYTE>> ReadValue(HKEY key, const WCHAR* name, DWORD* type) {
  for (;;) {
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
    if (status != ERROR_SUCCESS) return StatusError(status);
    std::vector<BYTE> data(size);
    status = RegQueryValueExW(key, name, nullptr, type, data.data(), &size);
    if (status == ERROR_MORE_DATA) continue;  // grew between the two reads
    if (status != ERROR_SUCCESS) return StatusError(status);
    data.resize(size);
    return data;
  }
}

}  // namespace

core::Result<RegKey> RegKey::Open(HKEY root, const WString& path, REGSAM access) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, access, &key);
  if (status != ERROR_SUCCESS) return StatusError(status);
  return RegKey(key);
}

core::Result<RegKey> RegKey::Create(HKEY root, const WString& path, REGSAM access) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                   nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return StatusError(status);
  return RegKey(key);
}

void RegKey::Close() {
  if (key_ != nullptr) RegCloseKey(key_);
  key_ = nullptr;
}

core::Result<std::string> RegKey::ReadString(const WCHAR* name) const {
  DWORD type = 0;
  ASSIGN_OR_RETURN(std::vector<BYTE> data, ReadValue(key_, name, &type));
  if (type != REG_SZ && type != REG_EXPAND_SZ) return kErrUnexpectedType;
  return core::Utf16BufferToUtf8(reinterpret_cast<const WCHAR*>(data.data()),
                                 data.size() / sizeof(WCHAR));
}

core::Result<uint32_t> RegKey::ReadDword(const WCHAR* name) const {
  DWORD type = 0;
  ASSIGN_OR_RETURN(std::vector<BYTE> data, ReadValue(key_, name, &type));
  if (type != REG_DWORD || data.size() != 4) return kErrUnexpectedType;
  uint32_t v = 0;
  std::memcpy(&v, data.data(), 4);
  return v;
}

core::Status RegKey::WriteDword(const WCHAR* name, uint32_t value) const {
  LSTATUS status =
      RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  if (status != ERROR_SUCCESS) return StatusError(status);
  return core::Ok();
}

core::Status RegKey::WriteString(const WCHAR* name, const std::string& value) const {
  ASSIGN_OR_RETURN(WString wide, core::Utf8ToUtf16Z(value));
  LSTATUS status =
      RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                     static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR)));
  if (status != ERROR_SUCCESS) return StatusError(status);
  return core::Ok();
}

}  // namespace windows
