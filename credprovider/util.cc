#include "credprovider/util.h"

#include <cstring>

#include "credprovider/debug_log.h"

namespace credprovider {
namespace {

// An open registry key, closed at the end of its scope.
struct Key {
  HKEY h = nullptr;
  Key(HKEY hive, LPCWSTR path) {
    if (RegOpenKeyExW(hive, path, 0, KEY_READ, &h) != ERROR_SUCCESS) h = nullptr;
  }
  ~Key() {
    if (h != nullptr) RegCloseKey(h);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
};

// The whole value, whatever its type; false when the key or value cannot be read.
bool ReadRaw(HKEY hive, LPCWSTR path, LPCWSTR name, std::vector<BYTE>& out) {
  Key key(hive, path);
  if (key.h == nullptr) return false;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key.h, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  out.assign(size, 0);
  if (size == 0) return true;
  if (RegQueryValueExW(key.h, name, nullptr, &type, out.data(), &size) != ERROR_SUCCESS) {
    return false;
  }
  out.resize(size);
  return true;
}

// A REG_SZ value through the typed read: empty when missing, of another type, or empty.
bool ReadString(HKEY hive, LPCWSTR path, LPCWSTR name, WString& out, bool& exists) {
  exists = false;
  DWORD size = 0;
  LSTATUS st = RegGetValueW(hive, path, name, RRF_RT_REG_SZ, nullptr, nullptr, &size);
  if (st != ERROR_SUCCESS) return false;
  exists = true;
  if (size == 0) return false;
  std::vector<BYTE> buf(size + sizeof(WCHAR), 0);
  if (RegGetValueW(hive, path, name, RRF_RT_REG_SZ, nullptr, buf.data(), &size) != ERROR_SUCCESS) {
    return false;
  }
  out.assign(reinterpret_cast<const WCHAR*>(buf.data()));
  return true;
}

WString SessionText(DWORD session_id, WTS_INFO_CLASS what, bool& ok) {
  LPWSTR buffer = nullptr;
  DWORD bytes = 0;
  ok = WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session_id, what, &buffer, &bytes) !=
       FALSE;
  WString out;
  if (ok && buffer != nullptr) out = buffer;
  if (buffer != nullptr) WTSFreeMemory(buffer);
  return out;
}

WString ComputerName(COMPUTER_NAME_FORMAT format, DWORD chars) {
  std::vector<WCHAR> buf(chars + 1, 0);
  DWORD size = chars;
  if (!GetComputerNameExW(format, buf.data(), &size)) return {};
  return WString(buf.data());
}

}  // namespace

bool EqualNoCase(const WString& a, const WString& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    WCHAR x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<WCHAR>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<WCHAR>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}


bool Util::GetAgentRegistryBoolean(LPCWSTR name, bool default_value) {
  std::vector<BYTE> raw;
  if (!ReadRaw(HKEY_LOCAL_MACHINE, kAgentKey, name, raw)) return default_value;
  DWORD value = 0;
  std::memcpy(&value, raw.data(), raw.size() < 4 ? raw.size() : 4);
  return value != 0;
}

DWORD Util::GetAgentRegistryDword(LPCWSTR name, DWORD default_value) {
  std::vector<BYTE> raw;
  if (!ReadRaw(HKEY_LOCAL_MACHINE, kAgentKey, name, raw)) return default_value;
  DWORD value = 0;  // a shorter value is taken as it stands, zero-padded
  std::memcpy(&value, raw.data(), raw.size() < 4 ? raw.size() : 4);
  return value;
}

WString Util::GetAgentRegistryString(LPCWSTR name, const WString& default_value) {
  std::vector<BYTE> raw;
  if (!ReadRaw(HKEY_LOCAL_MACHINE, kAgentKey, name, raw)) return default_value;
  WString text(raw.size() / sizeof(WCHAR), 0);
  std::memcpy(text.data(), raw.data(), text.size() * sizeof(WCHAR));
  size_t nul = text.find(WCHAR{0});
  if (nul != WString::npos) text.resize(nul);
  return text;
}

WString Util::GetRegistryValueString(HKEY hive, LPCWSTR key_path, LPCWSTR name, LPCWSTR label) {
  WString value;
  bool exists = false;
  if (!ReadString(hive, key_path, name, value, exists)) return {};
  LOG_VERBOSE("Util::GetRegistryValueString", "Get %s: %s", label, value.c_str());
  return value;
}

WString Util::GetRegistryValueString(LPCWSTR name, LPCWSTR label, bool policy_first,
                                     const WString& default_value) {
  WString value;
  bool exists = false;
  if (policy_first) {
    bool read = ReadString(HKEY_LOCAL_MACHINE, kPolicyKey, name, value, exists);
    if (exists) {
      // Once the policy names the value, the agent key is not consulted, even when it is empty.
      if (!read) return default_value;
      LOG_VERBOSE("Util::GetRegistryValueString", "Get %s_GP: %s", label, value.c_str());
      return value;
    }
  }
  if (!ReadString(HKEY_LOCAL_MACHINE, kAgentKey, name, value, exists)) return default_value;
  LOG_VERBOSE("Util::GetRegistryValueString", "Get %s: %s", label, value.c_str());
  return value;
}

std::vector<WString> Util::GetExcludedCredProviders() {
  WString text = GetRegistryValueString(WSTR("ExcludedCredProviders"),
                                        WSTR("ExcludedCredProviders"), true, WString());
  std::vector<WString> out;
  size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    size_t comma = text.find(WCHAR{','}, start);
    size_t end = comma == WString::npos ? text.size() : comma;
    if (end > start) out.push_back(text.substr(start, end - start));
    if (comma == WString::npos) break;
    start = comma + 1;
  }
  return out;
}

bool Util::IsDontDisplayLastUserName() {
  DWORD value = 0, size = sizeof(value);
  if (RegGetValueW(HKEY_LOCAL_MACHINE,
                   WSTR("Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System"),
                   WSTR("dontdisplaylastusername"), RRF_RT_REG_DWORD | RRF_RT_REG_BINARY, nullptr,
                   &value, &size) != ERROR_SUCCESS) {
    return false;
  }
  LOG_VERBOSE("Util::GetRegistryValueBoolean", "Get %s: %d", WSTR("Dont Display Last User Name"),
              value);
  return static_cast<LONG>(value) > 0;
}

WString Util::GetLastLoggedOnUser() {
  return GetRegistryValueString(
      HKEY_LOCAL_MACHINE, WSTR("Software\\Microsoft\\Windows\\CurrentVersion\\Authentication\\LogonUI"),
      WSTR("LastLoggedOnSAMUser"), WSTR("Last Logon User Name"));
}

WString Util::GetSessionUserFullName(DWORD session_id) {
  bool ok = false;
  WString domain = SessionText(session_id, WTSDomainName, ok);
  if (!ok) return {};
  WString user = SessionText(session_id, WTSUserName, ok);
  if (ok) {
    LOG_VERBOSE("Util::GetSessionUserFullName", "QuerySessionInformation: Session: %d User: %s Domain: %s",
                session_id, user.c_str(), domain.c_str());
  }
  if (user.empty()) return {};
  return domain.empty() ? user : domain + WSTR("\\") + user;
}

WString Util::GetCurrentSessionUserFullName() { return GetSessionUserFullName(WTS_CURRENT_SESSION); }

bool Util::AnySessionHasUser() {
  PWTS_SESSION_INFOW sessions = nullptr;
  DWORD count = 0;
  if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) return false;
  bool any = false;
  for (DWORD i = 0; i < count && !any; ++i) {
    bool ok = false;
    any = !SessionText(sessions[i].SessionId, WTSUserName, ok).empty();
  }
  WTSFreeMemory(sessions);
  return any;
}

WString Util::GetCloudUserName(const WString& account_name) {
  WString short_name;
  size_t slash = account_name.find(WCHAR{'\\'});
  if (slash != WString::npos) {
    WString domain = account_name.substr(0, slash);
    WString user = account_name.substr(slash + 1);
    WString netbios = GetComputerNetbiosName();
    WString fqdn = GetComputerFqdn();
    LOG_VERBOSE("Util::GetCloudUserName", "Get computer name short=%s fqdn=%s", netbios.c_str(),
                fqdn.c_str());
    if (domain != WSTR(".") && !EqualNoCase(domain, netbios) && !EqualNoCase(domain, fqdn)) {
      return {};
    }
    short_name = user;
    LOG_VERBOSE("Util::GetCloudUserName", "Local user found %s", short_name.c_str());
  } else if (account_name.find(WCHAR{'@'}) != WString::npos) {
    return {};
  } else {
    short_name = account_name;
    LOG_VERBOSE("Util::GetCloudUserName", "Short local user name found %s", short_name.c_str());
  }
  WString entry = WSTR("user-ours-") + short_name;
  if (GetAgentRegistryString(entry.c_str(), WString()).empty()) return {};
  WString cloud = GetUserOursValue(short_name);
  LOG_VERBOSE("Util::GetCloudUserName", "Mapped cloud user found %s", cloud.c_str());
  return cloud;
}

WString Util::GetUserOursValue(const WString& local_name) {
  WString entry = WSTR("user-ours-") + local_name;
  WString value = GetAgentRegistryString(entry.c_str(), WString());
  size_t first = value.find_first_not_of(WCHAR{'"'});
  if (first == WString::npos) return {};
  size_t last = value.find_last_not_of(WCHAR{'"'});
  return value.substr(first, last - first + 1);
}

WString Util::GetSymantecCredProvId() {
  LOG_VERBOSE("Util::GetSymantecCredProvId", "Start GetSymantecCredProvId...");
  const WCHAR* path =
      WSTR("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Providers");
  Key key(HKEY_LOCAL_MACHINE, path);
  if (key.h != nullptr) {
    DWORD count = 0;
    if (RegQueryInfoKeyW(key.h, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
      for (DWORD i = 0; i < count; ++i) {
        WCHAR name[MAX_PATH] = {};
        DWORD chars = MAX_PATH;
        if (RegEnumKeyExW(key.h, i, name, &chars, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
          continue;
        }
        WString description;
        bool exists = false;
        ReadString(key.h, name, nullptr, description, exists);
        if (EqualNoCase(description, WSTR("eedCredentialProvider"))) {
          LOG_VERBOSE("Util::GetSymantecCredProvId", "Found SymantecCredProvId: %s", name);
          return name;
        }
      }
    }
  }
  LOG_VERBOSE("Util::GetSymantecCredProvId", "Done GetSymantecCredProvId.");
  return {};
}

WString Util::GetComputerNetbiosName() { return ComputerName(ComputerNameNetBIOS, 16); }

WString Util::GetComputerFqdn() { return ComputerName(ComputerNameDnsFullyQualified, MAX_PATH); }

std::string Util::WideToUtf8(const WString& text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

WString Util::Utf8ToWide(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  WString out(static_cast<size_t>(n), 0);
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

}  // namespace credprovider
