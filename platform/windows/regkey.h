// An open registry key that closes itself, with the typed reads and writes the platform
// helpers need. Failures are the system's errors, carrying the registry status.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/result.h"
#include "platform/win32.h"

namespace windows {

class RegKey {
 public:
  RegKey() = default;
  explicit RegKey(HKEY key) : key_(key) {}
  RegKey(RegKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
  RegKey& operator=(RegKey&& other) noexcept {
    if (this != &other) {
      Close();
      key_ = std::exchange(other.key_, nullptr);
    }
    return *this;
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  ~RegKey() { Close(); }

  static core::Result<RegKey> Open(HKEY root, const WString& path, REGSAM access);
  // Creates the key when missing (a lasting key, no class, the default descriptor).
  static core::Result<RegKey> Create(HKEY root, const WString& path, REGSAM access);

  HKEY get() const { return key_; }
  HKEY release() { return std::exchange(key_, nullptr); }
  void Close();

  // A REG_SZ or REG_EXPAND_SZ value as stored (nothing expanded); another type is an error.
  core::Result<std::string> ReadString(const WCHAR* name) const;
  // A REG_DWORD value; another type is an error.
  core::Result<uint32_t> ReadDword(const WCHAR* name) const;
  core::Status WriteDword(const WCHAR* name, uint32_t value) const;
  core::Status WriteString(const WCHAR* name, const std::string& value) const;

 private:
  HKEY key_ = nullptr;
};

}  // namespace windows
