// MDMRegistration.dll: registration of the computer with a device-management service. The
// machine may lack the module; its answers are the machine's (see mdm.h).
#pragma once

#include "winsim/core/wintypes.h"

extern "C" {

HRESULT WINAPI RegisterDeviceWithManagement(LPCWSTR upn, LPCWSTR service_uri, LPCWSTR access_token);
HRESULT WINAPI UnregisterDeviceWithManagement(LPCWSTR enrollment_id);
HRESULT WINAPI IsManagementRegistrationAllowed(BOOL* allowed);
HRESULT WINAPI IsDeviceRegisteredWithManagement(BOOL* registered, DWORD upn_chars, LPWSTR upn);

}  // extern "C"
