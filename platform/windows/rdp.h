// The remote-desktop switches that enrollment sets: whether connections are allowed and
// whether they need network-level authentication. Both need an administrator.
#pragma once

#include "core/result.h"

namespace windows {

// Writes "UserAuthentication" (1 to require network-level authentication, 0 not to) and
// returns whether it was required before.
core::Result<bool> SetNetworkLevelAuthentication(bool isEnabled);
// Writes "fDenyTSConnections" (0 to allow remote-desktop connections, 1 to deny them) and
// returns whether they were allowed before.
core::Result<bool> SetTerminalServerConnection(bool isEnabled);

}  // namespace windows
