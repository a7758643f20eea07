// The account-set tool: creates or changes a vault account of this computer (its password,
// workflow and approver, management, proxy use, description and grants) by sending the account
// record to the service. It never talks to the cloud itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "rest/kesmo/kesmo.h"

namespace pellwick {

// The parsed command line.
struct PellwickConfig {
  std::string accountName;
  std::string approver;
  std::string description;
  std::string managed;
  std::string password;
  bool noPassword = false;
  std::vector<kesmo::Permission> permissions;
  bool stdIn = false;  // --stdin ("stdin" is a macro of the C library)
  std::string useProxy;
  bool verbose = false;
  std::string workflow;
};

// The first message that applies to the options, or none; values are compared exactly.
std::optional<std::string> verify(const PellwickConfig& config);
bool isValidInput(std::string_view value, const std::vector<std::string>& valid);

// The whole run; the error's code is the exit status (64 after every successful set).
core::Status run(const std::vector<std::string>& args);

}  // namespace pellwick
