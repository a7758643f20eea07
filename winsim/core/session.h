// The terminal session the process runs in: 0 unless its host (or a test) puts it in another,
// as the logon user interface of a remote session runs in that session.
#pragma once

#include "winsim/core/wintypes.h"

namespace winsim {

DWORD CurrentSessionId();
void SetCurrentSessionId(DWORD session_id);

}  // namespace winsim
