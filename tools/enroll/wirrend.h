// The enrollment tool: enrolls the computer with a tenant of the cloud service, configures it
// for the features switched on, and starts the client service.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace enroll {

// The whole run. The error's code is the exit status (none: 0); 64 (enrolled with warnings)
// comes as an error too, with nothing printed for it.
core::Status run(const std::vector<std::string>& args);

}  // namespace enroll
