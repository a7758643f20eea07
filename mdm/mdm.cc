#include "mdm/mdm.h"

#include <atomic>
#include <cctype>
#include <string_view>

#include "core/format.h"
#include "platform/logging/logging.h"
#include "platform/win32.h"
#include "platform/winapi/mdm.h"
#include "platform/windows/regkey.h"
#include "platform/windows/system.h"
#include "settings/store.h"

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

// The host of an absolute URL ("scheme://[user@]host[:port]/..."); empty for a text without an
// authority.
core::Result<std::string> UrlHost(std::string_view url) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return core::Errorf("parse \"%s\": invalid control character in URL", url);
    }
  }
  size_t colon = url.find(':');
  bool scheme = colon != std::string_view::npos && colon > 0 &&
                std::isalpha(static_cast<unsigned char>(url[0]));
  for (size_t i = 1; scheme && i < colon; ++i) {
    char c = url[i];
    scheme = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  }
  if (!scheme || url.substr(colon + 1, 2) != "//") return std::string();
  std::string_view authority = url.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority, port;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      return core::Errorf("parse \"%s\": missing ']' in host", url);
    }
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') {
      return core::Errorf("parse \"%s\": invalid port after host", url);
    }
    port = rest.empty() ? rest : rest.substr(1);
  } else if (size_t last = authority.rfind(':'); last != std::string_view::npos) {
    host = authority.substr(0, last);
    port = authority.substr(last + 1);
  }
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      return core::Errorf("parse \"%s\": invalid port \":%s\" after host", url, port);
    }
  }
  return std::string(host);
}

// A plain text setting; absent reads as empty.
core::Result<std::string> ReadText(const char* name) {
  auto text = settings::GetStringSetting(name);
  if (!text.ok() && text.error().Is(settings::ErrSettingNotFound)) return std::string();
  return text;
}

std::atomic<platformInterface*> g_platform{nullptr};
std::atomic<bool> g_overridden{false};

}  // namespace

core::Status windowsPlatformHandler::Enroll(const std::string& serviceUri,
                                            const std::string& clientId, const std::string& token) {
  ASSIGN_OR_RETURN(std::string host, UrlHost(serviceUri));
  return winapi::RegisterDeviceWithManagement(clientId, host, token);
}

core::Result<std::string> windowsPlatformHandler::GetId() {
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

core::Result<bool> windowsPlatformHandler::IsEnrollmentAllow() {
  ASSIGN_OR_RETURN(bool allowed, featureAllow());
  if (!allowed || !winapi::MdmDllExist()) return false;
  ASSIGN_OR_RETURN(bool system_allows, winapi::IsManagementRegistrationAllowed());
  if (!system_allows) return false;
  ASSIGN_OR_RETURN(std::string registered, winapi::IsDeviceRegisteredWithManagement());
  return registered.empty();
}

core::Status windowsPlatformHandler::Unenroll() { return winapi::UnregisterDeviceWithManagement(); }

platformInterface* platformInstance() {
  static windowsPlatformHandler* windows_handler = new windowsPlatformHandler();
  return g_overridden ? g_platform.load() : windows_handler;
}

core::Result<std::string> GetId() {
  platformInterface* platform = platformInstance();
  if (platform == nullptr) return std::string();
  return platform->GetId();
}

core::Result<bool> IsEnrolled() {
  auto user = ReadText(kEnrolledUserSetting);
  if (!user.ok()) return user.error();
  return !user->empty();
}

core::Result<bool> IsEnrollmentAllow() {
  if (IsEnrolled().value_or(false)) return false;
  platformInterface* platform = platformInstance();
  if (platform == nullptr) return false;
  return platform->IsEnrollmentAllow();
}

core::Status PerformEnrollment(const std::string& deviceId,
                               const std::shared_ptr<rest::CloudClient>& client) {
  platformInterface* platform = platformInstance();
  if (platform == nullptr) return core::Ok();
  if (!client) return core::Error("No cloud client to enroll the device with");
  ASSIGN_OR_RETURN(bool removed, client->RemoveMobileDevice(deviceId));
  if (!removed) return core::Error("Fail to calling Remove Mobile Device");
  logging::Debugf("Successful removing SSO device");
  ASSIGN_OR_RETURN(std::string token, client->PreWinMdmEnroll(deviceId));
  if (token.empty()) return core::Error("You have not permission to enroll the device");
  logging::Debugf("Successful getting token");
  ASSIGN_OR_RETURN(std::string service_uri, settings::GetStringSetting("ServiceURI"));
  ASSIGN_OR_RETURN(std::string client_id, settings::GetStringSetting("OauthClientID"));
  RETURN_IF_ERROR(platform->Enroll(service_uri, client_id, token));
  (void)settings::SetSetting(kEnrolledUserSetting, false, client_id);
  return core::Ok();
}

core::Status PerformUneroll() {
  platformInterface* platform = platformInstance();
  if (platform == nullptr) return core::Ok();
  ASSIGN_OR_RETURN(std::string user, ReadText(kEnrolledUserSetting));
  if (user.empty()) return core::Ok();
  core::Status removed = platform->Unenroll();
  // Not registered any more as far as this system knows, whatever Windows answered.
  (void)settings::SetSetting(kEnrolledUserSetting, false, std::string());
  return removed;
}

namespace testing {

void SetPlatformInstanceForTesting(platformInterface* platform) {
  g_platform = platform;
  g_overridden = true;
}

void ResetPlatformInstanceForTesting() { g_overridden = false; }

}  // namespace testing
}  // namespace mdm
