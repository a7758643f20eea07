// The password-rotate tool: makes the vault set a new random password for an account, through
// the service; with --force even while the password is checked out. It never shows a password.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace fennolt {

// The parsed command line.
struct FennoltConfig {
  std::string inputTargetName;  // the positional argument as given
  std::string resourceName;     // empty: this computer
  std::string accountName;
  uint32_t targetType = 0;  // 0 system, 1 domain, 2 database
  bool ignoreCheckouts = false;
  bool verbose = false;
};

// The whole run; the error's code is the exit status.
core::Status run(const std::vector<std::string>& args);

}  // namespace fennolt
