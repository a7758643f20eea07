// Facts about the computer and its domain that the service and the tools report or decide on.
#include <algorithm>
#include <cctype>

#include "core/format.h"
#include "mdm/mdm.h"
#include "platform/logging/logging.h"
#include "platform/osapi/osapi.h"
#include "platform/winapi/winapi.h"
#include "platform/windows/regkey.h"
#include "platform/windows/system.h"

namespace osapi {
namespace {

constexpr WCHAR kCurrentVersionKey[] = WSTR("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
constexpr WCHAR kTcpipKey[] = WSTR("SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters");
constexpr WCHAR kProductOptionsKey[] = WSTR("System\\CurrentControlSet\\Control\\ProductOptions");
constexpr char kDefaultOsName[] = "windows";

bool EqualFold(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string PhysicalDnsHostName() {
  WCHAR host[256];
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, host, &size)) return "";
  return UTF16toString(WString(host, size).c_str());
}

}  // namespace

std::string GetOperatingSystemName() {
  auto key = windows::RegKey::Open(HKEY_LOCAL_MACHINE, kCurrentVersionKey, KEY_QUERY_VALUE);
  if (!key.ok()) {
    logging::Errorf("Unable to open registry to determine OS name, defaulting to %s.  Error: %v",
                    kDefaultOsName, key.error());
    return kDefaultOsName;
  }
  return core::Format("%s Version %s (Build %s)", key->ReadString(WSTR("ProductName")).value_or(""),
                      key->ReadString(WSTR("ReleaseId")).value_or(""),
                      key->ReadString(WSTR("CurrentBuildNumber")).value_or(""));
}

std::string GetDeviceID() {
  std::string id = mdm::GetId().value_or("");
  if (!id.empty()) return id;
  return windows::GetMachineGuid(true).value_or("");
}

core::Result<std::string> GetJoinedDomainNetbios() {
  LPWSTR name = nullptr;
  NETSETUP_JOIN_STATUS state = NetSetupUnknownStatus;
  NET_API_STATUS status = NetGetJoinInformation(nullptr, &name, &state);
  if (status != 0) return winapi::SystemError(status);
  std::string domain;
  if (state == NetSetupDomainName && name != nullptr) domain = UTF16toString(name);
  NetApiBufferFree(name);
  return domain;
}

std::string GetHostFqdn() {
  std::string fallback = PhysicalDnsHostName();
  auto key = windows::RegKey::Open(HKEY_LOCAL_MACHINE, kTcpipKey, KEY_QUERY_VALUE);
  if (!key.ok()) {
    logging::Errorf("Unable to open registry to determine FQDN, defaulting to %s. Error: %v",
                    fallback, key.error());
    return fallback;
  }
  auto domain = key->ReadString(WSTR("Domain"));
  if (!domain.ok()) {
    logging::Errorf("Failed to read Domain from registry, defaulting to %s. Error: %v", fallback,
                    domain.error());
    return fallback;
  }
  if (domain->empty()) return fallback;
  auto host = key->ReadString(WSTR("HostName"));
  if (!host.ok()) {
    logging::Errorf("Failed to read HostName from registry, defaulting to %s. Error: %v", fallback,
                    host.error());
    return fallback;
  }
  return *host + "." + *domain;
}

bool IsDomainController() {
  auto key = windows::RegKey::Open(HKEY_LOCAL_MACHINE, kProductOptionsKey,
                                   KEY_QUERY_VALUE | KEY_WOW64_64KEY);
  if (!key.ok()) return false;
  auto type = key->ReadString(WSTR("ProductType"));
  return type.ok() && EqualFold(*type, "LanmanNT");
}

}  // namespace osapi
