// The device-management (MDM) registration procedures of "MDMRegistration.dll", which a
// supported computer may lack: callers ask MdmDllExist first. Failures are error values whose
// text says what went wrong: the device-management table's text for the code, else the
// system's message. They carry the text only.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"

namespace winapi {

// Loads the library; once loaded it stays loaded for the process.
bool MdmDllExist();

core::Status RegisterDeviceWithManagement(const std::string& upn, const std::string& service_uri,
                                          const std::string& access_token);
// Removes this computer's registration. The procedure's one argument is an optional
// enrollment id, not a switch: it is passed as none, which means the computer's enrollment;
// the truth value (callers pass true) does not reach it.
core::Status UnregisterDeviceWithManagement(bool remove_enterprise_data = true);
core::Result<bool> IsManagementRegistrationAllowed();
// The user principal name the computer is registered under; empty when it is not registered.
core::Result<std::string> IsDeviceRegisteredWithManagement();

// The error of a failed procedure's result code.
core::Error mdmError(uint32_t code);
// The device-management table's text of a code, empty when the table has none.
std::string getErrMesgForMdm(uint32_t code);

}  // namespace winapi
