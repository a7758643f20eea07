// The four operations of the service program on its own service, through the service control
// manager: install, uninstall, start and stop.
#pragma once

#include <chrono>
#include <string>

#include "core/result.h"

namespace agent::service {

// What is handed to the service control manager.
struct ServiceConfig {
  std::string name;
  std::string display_name;  // also the description
  std::string program;       // this program's own path, written quoted, without arguments
  std::string username;      // empty: the local system account
  std::string password;
};

// The service's configuration for this brand and this program.
core::Result<ServiceConfig> BuildConfig(std::string username, std::string password);

// The error of an operation on a service that is not installed (exit status 13).
bool IsNotInstalled(const core::Error& err);

// The wait for a stop: "WaitToKillServiceTimeout" (text or number, milliseconds), else 20 s,
// plus 100 ms.
std::chrono::milliseconds StopWait();

core::Status Install(const ServiceConfig& config);
core::Status Uninstall(const ServiceConfig& config);
core::Status Start(const ServiceConfig& config);
core::Status Stop(const ServiceConfig& config);

}  // namespace agent::service
