// The control requests of the password-management pipe (whatever the state of the "AAPM"
// feature) and the client-log request, which no pipe serves. Only RotateLog looks at the
// caller: it rotates the log for an administrator alone.
#pragma once

#include "agent/lrpcmsg/msgmap.h"

namespace agent {

// 100 "ControlPing", 104 "ReloadClientProps", 115 "RotateLog".
const LrpcMsgMap& ControlMsgs();
// 107 "ControlLog2".
const LrpcMsgMap& LogMsgs();

}  // namespace agent
