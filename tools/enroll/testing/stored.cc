#include "tools/enroll/testing/stored.h"

#include "core/utf.h"
#include "platform/win32.h"

namespace enroll::testing {
namespace {

constexpr char kRdpTcp[] =
    "SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp";
constexpr char kTerminalServer[] = "SYSTEM\\CurrentControlSet\\Control\\Terminal Server";
constexpr char kProvider[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential "
    "Providers\\{9AF332A3-53CB-4400-A116-86F69585988C}";
constexpr char kFilter[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Provider "
    "Filters\\{9AF332A3-53CB-4400-A116-86F69585988C}";

}  // namespace

std::string Stored(const std::string& name, const std::string& key) {
  WString k = core::Utf8ToUtf16(key), v = core::Utf8ToUtf16(name);
  DWORD type = 0, bytes = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, k.c_str(), v.c_str(), RRF_RT_ANY, &type, nullptr, &bytes) !=
      ERROR_SUCCESS) {
    return "<absent>";
  }
  if (type == REG_BINARY) return "<binary>";
  if (type == REG_DWORD) {
    DWORD data = 0;
    bytes = sizeof data;
    RegGetValueW(HKEY_LOCAL_MACHINE, k.c_str(), v.c_str(), RRF_RT_REG_DWORD, nullptr, &data,
                 &bytes);
    return "dword:" + std::to_string(data);
  }
  std::vector<WCHAR> buf(bytes / sizeof(WCHAR) + 1);
  bytes = static_cast<DWORD>(buf.size() * sizeof(WCHAR));
  RegGetValueW(HKEY_LOCAL_MACHINE, k.c_str(), v.c_str(), RRF_RT_REG_SZ, nullptr, buf.data(),
               &bytes);
  return core::Utf16ZToUtf8(buf.data());
}

std::vector<std::string> ValueNames(const std::string& key) {
  std::vector<std::string> names;
  HKEY h = nullptr;
  WString k = core::Utf8ToUtf16(key);
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, k.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) {
    return names;
  }
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD chars = 256;
    if (RegEnumValueW(h, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      break;
    }
    names.push_back(core::Utf16ToUtf8(WString(name, chars)));
  }
  RegCloseKey(h);
  return names;
}

std::vector<std::string> LogonSwitches() {
  return {Stored("UserAuthentication", kRdpTcp), Stored("fDenyTSConnections", kTerminalServer),
          Stored("Disabled", kProvider), Stored("Disabled", kFilter)};
}

}  // namespace enroll::testing
