#include <cstring>
#include <memory>
#include <string_view>

#include "winsim/core/handles.h"
#include "winsim/lsa/api.h"
#include "winsim/lsa/lsa.h"

namespace winsim {
namespace {


struct Package {
  std::string_view name;
  ULONG id;
};
constexpr Package kPackages[] = {
    {"MICROSOFT_AUTHENTICATION_PACKAGE_V1_0", 1}, {"Kerberos", 2}, {"Negotiate", 3}};

}  // namespace

bool IsLsaConnection(HANDLE handle) { return LookupHandleAs<LsaConnection>(handle) != nullptr; }

}  // namespace winsim

extern "C" {

NTSTATUS WINAPI LsaConnectUntrusted(PHANDLE LsaHandle) {
  if (LsaHandle == nullptr) return STATUS_INVALID_PARAMETER;
  *LsaHandle = winsim::InsertHandle(std::make_shared<winsim::LsaConnection>());
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI LsaLookupAuthenticationPackage(HANDLE LsaHandle, PLSA_STRING PackageName,
                                               PULONG AuthenticationPackage) {
  if (!winsim::LookupHandleAs<winsim::LsaConnection>(LsaHandle)) return STATUS_INVALID_HANDLE;
  if (PackageName == nullptr || AuthenticationPackage == nullptr ||
      PackageName->Length > PackageName->MaximumLength ||
      (PackageName->Length > 0 && PackageName->Buffer == nullptr)) {
    return STATUS_INVALID_PARAMETER;
  }
  std::string_view name(PackageName->Buffer, PackageName->Length);
  for (const auto& p : winsim::kPackages) {
    if (p.name == name) {
      *AuthenticationPackage = p.id;
      return STATUS_SUCCESS;
    }
  }
  return STATUS_NO_SUCH_PACKAGE;
}

NTSTATUS WINAPI LsaDeregisterLogonProcess(HANDLE LsaHandle) {
  if (!winsim::LookupHandleAs<winsim::LsaConnection>(LsaHandle)) return STATUS_INVALID_HANDLE;
  winsim::RemoveHandle(LsaHandle);
  return STATUS_SUCCESS;
}

ULONG WINAPI LsaNtStatusToWinError(NTSTATUS Status) {
  switch (Status) {
    case STATUS_SUCCESS: return ERROR_SUCCESS;
    case STATUS_INVALID_HANDLE: return ERROR_INVALID_HANDLE;
    case STATUS_INVALID_PARAMETER: return ERROR_INVALID_PARAMETER;
    case STATUS_NO_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    case STATUS_ACCESS_DENIED: return ERROR_ACCESS_DENIED;
    case STATUS_LOGON_FAILURE: return ERROR_LOGON_FAILURE;
    case STATUS_WRONG_PASSWORD: return 86;  // ERROR_INVALID_PASSWORD
    case STATUS_NO_SUCH_USER: return ERROR_NO_SUCH_USER;
    case STATUS_ACCOUNT_RESTRICTION: return ERROR_ACCOUNT_RESTRICTION;
    case STATUS_PASSWORD_EXPIRED: return ERROR_PASSWORD_EXPIRED;
    case STATUS_ACCOUNT_DISABLED: return ERROR_ACCOUNT_DISABLED;
    case STATUS_PASSWORD_MUST_CHANGE: return ERROR_PASSWORD_MUST_CHANGE;
    case STATUS_NO_LOGON_SERVERS: return ERROR_NO_LOGON_SERVERS;
    case STATUS_LOGON_TYPE_NOT_GRANTED: return ERROR_LOGON_TYPE_NOT_GRANTED;
    case STATUS_NO_SUCH_PACKAGE: return 1364;  // ERROR_NO_SUCH_PACKAGE
    default: return ERROR_MR_MID_NOT_FOUND;
  }
}

}  // extern "C"
