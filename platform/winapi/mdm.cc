#include "platform/winapi/mdm.h"

#include <string.h>

#include <string_view>
#include <utility>
#include <vector>

#include "core/utf.h"
#include "platform/winapi/binding.h"
#include "platform/winapi/winapi.h"

namespace winapi {
namespace {

using RegisterFn = HRESULT(WINAPI*)(LPCWSTR, LPCWSTR, LPCWSTR);
using UnregisterFn = HRESULT(WINAPI*)(LPCWSTR);
using AllowedFn = HRESULT(WINAPI*)(BOOL*);
using RegisteredFn = HRESULT(WINAPI*)(BOOL*, DWORD, LPWSTR);

constexpr uint32_t kMdmFamily = 0x80180000;
constexpr uint32_t kInsufficientBuffer = 0x8007007a;
constexpr size_t kFirstUpnUnits = 256;
constexpr size_t kUpnUnitsLimit = 25600;

const core::Error kErrNotEnoughBuffer = core::Error::Sentinel("Not Enough buffer");

struct MdmText {
  uint32_t code;
  const char* text;
};

constexpr MdmText kMdmTexts[] = {
    {0x80180001, "Invalid Schema , Message Format Error from server."},
    {0x80180002, "Server failed to authenticate the user."},
    {0x80180003, "The user is not authorized to enroll."},
    {0x80180004,
     "The user has no permission for the certificate template or the certificate authority is "
     "unreachable."},
    {0x80180005, "There was a failure at the management server, such as a database access error."},
    {0x80180006, "There was an unhandled exception on the server."},
    {0x80180007, "Cannot parse the security header."},
    {0x80180008, "Unknown server error."},
    {0x80180009, "Another enrollment operation is currently underway."},
    {0x8018000a, "The device is already enrolled."},
    {0x8018000b, "Redirection is needed."},
    {0x8018000d, "During discovery the sec cert date was invalid."},
    {0x8018000e, "A password is needed, but was not supplied."},
    {0x8018000f, "An error occurred during WAB enrollment."},
    {0x80180010, "A network error occurred, such as DNS or a network timeout."},
    {0x80180011, "Enrollment was suspended. No longer supported."},
    {0x80180012, "The SSL cert was not valid."},
    {0x80180013,
     "The user has already enrolled too many devices. Delete or unenroll old ones to fix this "
     "error. Note that the user can resolve this error without admin assistance."},
    {0x80180014,
     "A specific platform (e.g. Windows) or version is not supported. The general fix for this "
     "error is to upgrade the device."},
    {0x80180015,
     "Mobile device management is generally not supported for this device - the user may call "
     "the admin, but will be unlikely to resolve this issue."},
    {0x80180016,
     "The device is attempting to renew, but the server rejected the request. Check time on "
     "device. The user may be able to resolve this error by re-enrolling."},
    {0x80180017,
     "Account is in maintenance; retry later. The user can retry later. However, the user may "
     "choose to call the admin to determine the maintenance schedule."},
    {0x80180018,
     "The license of user is in bad state blocking enrollment; the user will need to call the "
     "admin."},
    {0x80180019,
     "The server rejected the Enrollment Data; the server may not be configured correctly."},
    {0x8018001a, "The server requested HTTP rather than HTTP but it was not accepted."},
    {0x8018001b,
     "An invalid operation was attempted, such trying to enroll the same device twice or "
     "unenroll an unknown device."},
    {0x8018001c,
     "The version of Windows installed on the client does not support this enrollment type."},
    {0x8018001d, "An unknown error occurred on the client."},
    {0x8018001e, "Provisioning failed in the certificate store CSP."},
    {0x8018001f, "Provisioning failed in a W7/DMAcc CPP."},
    {0x80180020, "Provisioning failed in a DM client CSP."},
    {0x80180021, "Provisioning failed in a Passport for Work CSP."},
    {0x80180022, "Provisioning failed in a CSP not listed above."},
    {0x80180023, "Provisioning failed, but a specific CSP is not indicated."},
    {0x80180024,
     "When attempting to bind the public cert/private key, the public cert was not found either: "
     "when attempting to bind the public cert/private key, or when looking into provisioning "
     "payload (perhaps targeting the wrong store)."},
    {0x80180025, "Provisioning failed in the EnterpriseAppManagement CSP."},
    {0x80180026,
     "Mobile Device Management (MDM) was blocked, possibly by Group Policy or the "
     "SetManagedExternally function."},
    {0x80180027, "Failed to create the private key."},
    {0x80180028, "Certificate Authentication was requested, but failed find a certificate to use."},
    {0x80180029, "The server responded with HTTP 200, but the message was empty."},
    {0x80180030, "The user canceled the operation."},
    {0x80180031, "Mobile Device Management (MDM) is not configured."},
};

core::Result<WString> Wide(const std::string& text) {
  auto wide = core::Utf8ToUtf16Z(text);
  if (!wide.ok()) return ErrInvalidArgument;
  return std::move(wide).value();
}

core::Status FromResult(HRESULT result) {
  if (result == 0) return core::Ok();
  return mdmError(static_cast<uint32_t>(result));
}

}  // namespace

std::string getErrMesgForMdm(uint32_t code) {
  for (const auto& entry : kMdmTexts) {
    if (entry.code == code) return entry.text;
  }
  return "";
}

core::Error mdmError(uint32_t code) {
  if ((code & kMdmFamily) == kMdmFamily) {
    std::string text = getErrMesgForMdm(kMdmFamily | (code & 0xFFFF));
    if (!text.empty()) return core::Error(text);
  }
  // A failed lookup leaves the text empty rather than hiding the call's own failure.
  return core::Error(GetErrorMessage(code & 0xFFFF).value_or(""));
}

bool MdmDllExist() { return modMDMRegistration.Load().ok(); }

core::Status RegisterDeviceWithManagement(const std::string& upn, const std::string& service_uri,
                                          const std::string& access_token) {
  ASSIGN_OR_RETURN(auto fn, procRegisterDeviceWithManagement.As<RegisterFn>());
  ASSIGN_OR_RETURN(WString wide_upn, Wide(upn));
  ASSIGN_OR_RETURN(WString wide_uri, Wide(service_uri));
  ASSIGN_OR_RETURN(WString wide_token, Wide(access_token));
  HRESULT result = fn(wide_upn.c_str(), wide_uri.c_str(), wide_token.c_str());
  SecureZeroMemory(wide_token.data(), wide_token.size() * sizeof(WCHAR));
  return FromResult(result);
}

core::Status UnregisterDeviceWithManagement(bool /*remove_enterprise_data*/) {
  ASSIGN_OR_RETURN(auto fn, procUnregisterDeviceWithManagement.As<UnregisterFn>());
  return FromResult(fn(nullptr));
}

core::Result<bool> IsManagementRegistrationAllowed() {
  ASSIGN_OR_RETURN(auto fn, procIsManagementRegistrationAllowed.As<AllowedFn>());
  BOOL allowed = FALSE;
  RETURN_IF_ERROR(FromResult(fn(&allowed)));
  return allowed != FALSE;
}

core::Result<std::string> IsDeviceRegisteredWithManagement() {
  ASSIGN_OR_RETURN(auto fn, procIsDeviceRegisteredWithManagement.As<RegisteredFn>());
  std::vector<WCHAR> buffer(kFirstUpnUnits, WSTR('\0'));
  while (buffer.size() < kUpnUnitsLimit) {
    BOOL registered = FALSE;
    HRESULT result = fn(&registered, static_cast<DWORD>(buffer.size()), buffer.data());
    if (static_cast<uint32_t>(result) == kInsufficientBuffer) {
      buffer.resize(buffer.size() + kFirstUpnUnits, WSTR('\0'));
      continue;
    }
    if (result != 0) return mdmError(static_cast<uint32_t>(result));
    if (registered == FALSE) return std::string();
    // Bounded by the buffer: a procedure that filled it without a zero is not read past it.
    WStringView upn(buffer.data(), buffer.size());
    return core::Utf16ToUtf8(upn.substr(0, upn.find(WSTR('\0'))));
  }
  return kErrNotEnoughBuffer;
}

}  // namespace winapi
