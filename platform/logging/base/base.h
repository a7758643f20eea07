// Start and stop of a program's logging.
#pragma once

#include <string_view>

namespace base {

// Starts logging into "<program>.log"; every program calls it first thing in its main routine.
void Init(std::string_view program_name);
// Stops logging (the programs run it on their way out).
void Exit();

}  // namespace base
