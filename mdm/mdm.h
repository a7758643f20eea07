// The computer's device-management client id.
#pragma once

#include <string>

#include "core/result.h"

namespace mdm {

// On a workstation edition of Windows 10 or later: the stored "DeviceClientId", or, when none
// is stored, the machine GUID (dash-free, upper case) stored there and returned. Elsewhere an
// empty id, and nothing is written.
core::Result<std::string> GetId();

}  // namespace mdm
