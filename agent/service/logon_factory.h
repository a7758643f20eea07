// The handler of the service's logon connections, as the agent builds one per connection.
#pragma once

#include "agent/agent.h"

namespace agent::service {

ConnectionHandlerFactory LogonHandlerFactory();

}  // namespace agent::service
