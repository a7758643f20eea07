#include "platform/windows/system.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "core/format.h"
#include "core/utf.h"
#include "platform/logging/fileio/native_path.h"
#include "platform/win32.h"
#include "platform/winapi/winapi.h"

namespace windows {
namespace {

constexpr WCHAR kCryptographyKey[] = WSTR("SOFTWARE\\Microsoft\\Cryptography");
constexpr WCHAR kCurrentVersionKey[] = WSTR("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");

const core::Error kErrUnexpectedType = core::Error::Sentinel("unexpected key value type");

// An open registry key, closed on every way out.
class Key {
 public:
  static core::Result<Key> Open(HKEY root, const WCHAR* path, REGSAM access) {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(root, path, 0, access, &key);
    if (status != ERROR_SUCCESS) return winapi::SystemError(static_cast<uint32_t>(status));
    return Key(key);
  }
  Key(Key&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
  Key& operator=(Key&&) = delete;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }

  core::Result<std::string> ReadString(const WCHAR* name) const {
    DWORD type = 0;
    ASSIGN_OR_RETURN(std::vector<BYTE> data, Read(name, &type));
    if (type != REG_SZ && type != REG_EXPAND_SZ) return kErrUnexpectedType;
    return core::Utf16BufferToUtf8(reinterpret_cast<const WCHAR*>(data.data()),
                                   data.size() / sizeof(WCHAR));
  }

  core::Result<uint64_t> ReadInteger(const WCHAR* name) const {
    DWORD type = 0;
    ASSIGN_OR_RETURN(std::vector<BYTE> data, Read(name, &type));
    if (type == REG_DWORD && data.size() == 4) {
      uint32_t v = 0;
      std::memcpy(&v, data.data(), 4);
      return v;
    }
    if (type == REG_QWORD && data.size() == 8) {
      uint64_t v = 0;
      std::memcpy(&v, data.data(), 8);
      return v;
    }
    return kErrUnexpectedType;
  }

 private:
  explicit Key(HKEY key) : key_(key) {}

  core::Result<std::vector<BYTE>> Read(const WCHAR* name, DWORD* type) const {
    for (;;) {
      DWORD size = 0;
      LSTATUS status = RegQueryValueExW(key_, name, nullptr, type, nullptr, &size);
      if (status != ERROR_SUCCESS) return winapi::SystemError(static_cast<uint32_t>(status));
      std::vector<BYTE> data(size);
      status = RegQueryValueExW(key_, name, nullptr, type, data.data(), &size);
      if (status == ERROR_MORE_DATA) continue;  // changed between the two reads
      if (status != ERROR_SUCCESS) return winapi::SystemError(static_cast<uint32_t>(status));
      data.resize(size);
      return data;
    }
  }

  HKEY key_;
};

bool EqualFold(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

uint32_t WindowsCodeOf(const std::error_code& ec) {
  switch (static_cast<std::errc>(ec.value())) {
    case std::errc::no_such_file_or_directory:
    case std::errc::not_a_directory:
      return ERROR_PATH_NOT_FOUND;
    case std::errc::permission_denied:
    case std::errc::operation_not_permitted:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

}  // namespace

core::Result<std::string> GetMachineGuid(bool dash_free) {
  ASSIGN_OR_RETURN(
      Key key, Key::Open(HKEY_LOCAL_MACHINE, kCryptographyKey, KEY_QUERY_VALUE | KEY_WOW64_64KEY));
  ASSIGN_OR_RETURN(std::string guid, key.ReadString(WSTR("MachineGuid")));
  if (dash_free) {
    std::erase(guid, '-');
    std::transform(guid.begin(), guid.end(), guid.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  }
  return guid;
}

core::Result<WindowsVersion> GetVersion() {
  ASSIGN_OR_RETURN(Key key, Key::Open(HKEY_LOCAL_MACHINE, kCurrentVersionKey, KEY_QUERY_VALUE));
  WindowsVersion version;
  ASSIGN_OR_RETURN(version.build, key.ReadString(WSTR("CurrentBuild")));
  ASSIGN_OR_RETURN(uint64_t major, key.ReadInteger(WSTR("CurrentMajorVersionNumber")));
  ASSIGN_OR_RETURN(uint64_t minor, key.ReadInteger(WSTR("CurrentMinorVersionNumber")));
  version.major = static_cast<uint32_t>(major);
  version.minor = static_cast<uint32_t>(minor);
  return version;
}

bool IsWorkstation() {
  auto key = Key::Open(HKEY_LOCAL_MACHINE, kCurrentVersionKey, KEY_QUERY_VALUE);
  if (!key.ok()) return false;
  auto type = key->ReadString(WSTR("InstallationType"));
  return type.ok() && EqualFold(*type, "Client");
}

core::Result<std::vector<std::string>> GetSubFiles(const std::string& folder, bool with_folders) {
  std::error_code ec;
  std::filesystem::directory_iterator it(fileio::NativePath(folder), ec);
  std::vector<std::string> names;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!with_folders && it->is_directory(type_ec)) continue;
    names.push_back(it->path().filename().string());
  }
  if (ec) {
    return winapi::SystemError(WindowsCodeOf(ec))
        .WithText(
            core::Format("open %s: %s", folder, winapi::SystemError(WindowsCodeOf(ec)).text()));
  }
  return names;
}

core::Result<std::string> GetProcessNameById(uint32_t process_id) {
  SetLastError(0);
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process_id);
  DWORD last = GetLastError();
  RETURN_IF_ERROR(winapi::RuleZ(process == nullptr, last));
  auto name = winapi::GetModuleFileNameEx(process, nullptr);
  CloseHandle(process);
  return name;
}

}  // namespace windows
