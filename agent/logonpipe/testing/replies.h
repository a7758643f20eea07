// The client's reading of the service's replies, strict: used to check what the service wrote.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agent/logonpipe/connection.h"
#include "core/result.h"

namespace agent::testing {

struct Reply {
  bool success = false;
  std::string message;
  std::string summary;
  // Login form.
  std::string display_name, user, password;
  // Challenge form.
  std::string session_id, tenant_id;
  std::vector<Challenge> challenges;

  bool login() const { return summary == "LoginSuccess"; }
};

// Every reply in `bytes`, which must end exactly after the last one. A success byte other than
// 0 or 1, a missing line or count, or a failure reply that is not the fixed failure shape is an
// error.
core::Result<std::vector<Reply>> ParseReplies(std::string_view bytes);

}  // namespace agent::testing
