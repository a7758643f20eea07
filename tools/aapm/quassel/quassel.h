// The account-delete tool: deletes a vault account of this computer through the service.
// Since the vault forgets the password with the account, the interactive form first checks the
// password out and shows it, over the same session, and deletes only after that.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace quassel {

// The parsed command line.
struct QuasselConfig {
  std::string accountName;
  bool silent = false;
  bool verbose = false;
};

// The whole run; the error's code is the exit status.
core::Status run(const std::vector<std::string>& args);

}  // namespace quassel
