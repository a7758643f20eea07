#include "mdm/mdm.h"

#include "platform/win32.h"
#include "platform/windows/regkey.h"
#include "platform/windows/system.h"

namespace mdm {
namespace {

constexpr WCHAR kDeviceIdKey[] = WSTR("Software\\Microsoft\\Provisioning\\OMADM\\MDMDeviceID");
constexpr WCHAR kDeviceClientId[] = WSTR("DeviceClientId");

core::Result<bool> featureAllow() {
  if (!windows::IsWorkstation()) return false;
  ASSIGN_OR_RETURN(windows::WindowsVersion version, windows::GetVersion());
  return version.major > 9;
}

// Any failure reads as no id.
std::string readIdFromRegistry() {
  auto key = windows::RegKey::Open(HKEY_LOCAL_MACHINE, kDeviceIdKey, KEY_QUERY_VALUE);
  if (!key.ok()) return "";
  return key->ReadString(kDeviceClientId).value_or("");
}

}  // namespace

core::Result<std::string> GetId() {
  ASSIGN_OR_RETURN(bool allowed, featureAllow());
  if (!allowed) return std::string();
  std::string id = readIdFromRegistry();
  if (!id.empty()) return id;
  ASSIGN_OR_RETURN(std::string guid, windows::GetMachineGuid(true));
  ASSIGN_OR_RETURN(windows::RegKey key,
                   windows::RegKey::Create(HKEY_LOCAL_MACHINE, kDeviceIdKey, KEY_ALL_ACCESS));
  RETURN_IF_ERROR(key.WriteString(kDeviceClientId, guid));
  return guid;
}

}  // namespace mdm
