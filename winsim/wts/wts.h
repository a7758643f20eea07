// The machine's terminal sessions: <root>/wts/sessions, written by root. A machine that has
// no such file has the two sessions Windows starts with: 0 (services) and 1 (the console),
// neither with a user.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "winsim/core/wintypes.h"

namespace winsim::wts {

struct Session {
  DWORD id = 0;
  bool rdp = false;
  std::string domain;  // with `user`, empty when nobody is logged on
  std::string user;
};

core::Result<std::vector<Session>> ReadSessions();
core::Status WriteSessions(const std::vector<Session>& sessions);

}  // namespace winsim::wts
