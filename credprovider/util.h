// The credential provider's static helpers: its registry switches (each read falls back to its
// default, none is ever written), the Windows values that decide how the tile is pre-filled,
// session users, the cloud user recorded for a local account, the computer's names, and the
// UTF-8 conversions of the logon pipe. Nothing here keeps state or fails.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

namespace credprovider {

class Util {
 public:
  static bool GetAgentRegistryBoolean(LPCWSTR name, bool default_value);
  static DWORD GetAgentRegistryDword(LPCWSTR name, DWORD default_value);
  static WString GetAgentRegistryString(LPCWSTR name, const WString& default_value);
  static WString GetRegistryValueString(HKEY hive, LPCWSTR key_path, LPCWSTR name,
                                        LPCWSTR label);
  static WString GetRegistryValueString(LPCWSTR name, LPCWSTR label, bool policy_first,
                                        const WString& default_value);
  static std::vector<WString> GetExcludedCredProviders();
  static bool IsDontDisplayLastUserName();
  static WString GetLastLoggedOnUser();
  static WString GetSessionUserFullName(DWORD session_id);
  static WString GetCurrentSessionUserFullName();
  static bool AnySessionHasUser();
  static WString GetCloudUserName(const WString& account_name);
  static WString GetUserOursValue(const WString& local_name);
  static WString GetSymantecCredProvId();
  static WString GetComputerNetbiosName();
  static WString GetComputerFqdn();
  static std::string WideToUtf8(const WString& text);
  static WString Utf8ToWide(const std::string& text);
};

// Equal texts but for the letter case of ASCII letters, as computer and domain names compare.
bool EqualNoCase(const WString& a, const WString& b);

// Registry keys of the provider, under HKEY_LOCAL_MACHINE.
inline constexpr const WCHAR* kAgentKey = WSTR("Software\\Marvalen\\Agent");
inline constexpr const WCHAR* kPolicyKey = WSTR("SOFTWARE\\Policies\\Marvalen\\Agent");

}  // namespace credprovider
