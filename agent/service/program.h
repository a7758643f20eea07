// The service program's entry: the command line, the privilege check, the four operations and
// the run as a service.
#pragma once

namespace agent::service {

[[noreturn]] void Main(int argc, char** argv);

// Shuts the logging down and ends the process with `status`.
[[noreturn]] void doExit(int status);

}  // namespace agent::service
