// Start and stop of a program's logging.
#pragma once

#include <string_view>

namespace base {

// Starts logging into "<program>.log", in the per-computer log folder when the current token
// is an enabled member of Administrators and in the per-user one otherwise. Every program
// calls it first thing in its main routine; a later logging::Initialize (the service's switch
// to "ostrel.log") chooses its folder the same way.
void Init(std::string_view program_name);
// Stops logging (the programs run it on their way out).
void Exit();

}  // namespace base
