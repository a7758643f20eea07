#include "platform/windows/rdp.h"

#include "platform/windows/regkey.h"

namespace windows {
namespace {

constexpr WCHAR kTerminalServerKey[] = WSTR("SYSTEM\\CurrentControlSet\\Control\\Terminal Server");
constexpr WCHAR kRdpTcpKey[] =
    WSTR("SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp");
constexpr REGSAM kQueryAndSet = KEY_QUERY_VALUE | KEY_SET_VALUE;

// A missing value, or one that is not a DWORD, reads as 0.
uint32_t DwordOrZero(const RegKey& key, const WCHAR* name) {
  return key.ReadDword(name).value_or(0);
}

}  // namespace

core::Result<bool> SetNetworkLevelAuthentication(bool isEnabled) {
  ASSIGN_OR_RETURN(RegKey key, RegKey::Open(HKEY_LOCAL_MACHINE, kRdpTcpKey, kQueryAndSet));
  bool old_is_enabled = DwordOrZero(key, WSTR("UserAuthentication")) != 0;
  // A switch that was not written must not be reported as set.
  RETURN_IF_ERROR(key.WriteDword(WSTR("UserAuthentication"), isEnabled ? 1 : 0));
  return old_is_enabled;
}

core::Result<bool> SetTerminalServerConnection(bool isEnabled) {
  ASSIGN_OR_RETURN(RegKey key, RegKey::Open(HKEY_LOCAL_MACHINE, kTerminalServerKey, kQueryAndSet));
  bool old_is_enabled = DwordOrZero(key, WSTR("fDenyTSConnections")) == 0;
  RETURN_IF_ERROR(key.WriteDword(WSTR("fDenyTSConnections"), isEnabled ? 0 : 1));
  return old_is_enabled;
}

}  // namespace windows
