// The settings-editing tool: reads, sets and resets one tuning value of the settings store
// through the table of known settings, one operation per run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace edit {

// The parsed command line.
struct CSetProp {
  bool quiet = false;
  std::string set;
  std::string get;
  std::string reset;
  bool list = false;
  std::string key;       // taken from the operation's value by verify
  std::string newValue;  // for --set, the text after the first colon

  // Counts the operations and takes the key; a message for the user when the line is wrong.
  // `set_given` and friends say which options were used (a value may be empty).
  std::optional<std::string> verify(bool set_given, bool get_given, bool reset_given);
};

// The whole run: the command line, logging, the one operation. The error's code is the exit
// status (none: 0).
core::Status run(const std::vector<std::string>& args);

}  // namespace edit
