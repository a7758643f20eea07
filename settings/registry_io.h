// Registry reads and writes of the store, over the Windows calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/win32.h"

namespace settings::internal {

class RegKey {
 public:
  RegKey() = default;
  explicit RegKey(HKEY key) : key_(key) {}
  ~RegKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  HKEY get() const { return key_; }
  HKEY* out() { return &key_; }

 private:
  HKEY key_ = nullptr;
};

core::Error RegistryError(LSTATUS status);
bool IsFileNotFound(const core::Error& err);

core::Status OpenKey(WStringView path, REGSAM access, RegKey& key);
core::Status CreateKey(WStringView path, REGSAM access, RegKey& key);

// The value's type and bytes; the system's error (2 for an absent value) on failure.
struct RawValue {
  DWORD type = 0;
  std::vector<BYTE> data;
};
core::Result<RawValue> QueryValue(HKEY key, std::string_view name);
// REG_SZ / REG_EXPAND_SZ text up to its first NUL; nullopt for any other type.
std::optional<std::string> AsText(const RawValue& v);

core::Status SetText(HKEY key, std::string_view name, std::string_view text);
core::Status SetBinary(HKEY key, std::string_view name, const std::vector<uint8_t>& data);
core::Status DeleteValue(HKEY key, std::string_view name);

}  // namespace settings::internal
