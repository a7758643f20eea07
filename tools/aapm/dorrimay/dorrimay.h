// The check-out tool: checks a vault account's password out through the service for a number
// of minutes and shows it; unless silent it says what it is about to do and asks first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace dorrimay {

// The parsed command line.
struct DorrimayConfig {
  std::string accountName;
  std::string inputTargetName;  // the positional argument as given
  uint32_t lifetime = 1;        // minutes
  std::string resourceName;     // empty: this computer
  bool silent = false;
  uint32_t targetType = 0;  // 0 system, 1 domain, 2 database
  bool verbose = false;
};

// The whole run; the error's code is the exit status.
core::Status run(const std::vector<std::string>& args);

}  // namespace dorrimay
