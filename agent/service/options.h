// The service program's command line: single-dash options (a double dash and "-name=value"
// work too), parsed and shown as the system's own parser does.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace agent::service {

struct Options {
  bool version = false;
  std::string operation;
  std::string username;
  std::string password;
  std::vector<std::string> rest;  // arguments left after the options
};

// "Usage: ostrel [options]" and one line per option.
std::string OptionList();

struct ParseFailure {
  std::string complaint;  // empty for -h / -help
};

// The options of `args` (without the program); a ParseFailure for an unknown option, a
// malformed value, or -h / -help.
core::Result<Options> ParseOptions(const std::vector<std::string>& args, ParseFailure* failure);

}  // namespace agent::service
