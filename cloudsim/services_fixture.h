// The multi-factor, directory, vault, agent and device services of a tenant described by the
// JSON fixture file (format in README.md).
#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "cloudsim/agent.h"
#include "cloudsim/device.h"
#include "cloudsim/mfa.h"
#include "cloudsim/vault.h"
#include "core/result.h"

namespace cloudsim {

struct TenantServices {
  std::unique_ptr<MfaService> mfa;
  std::unique_ptr<VaultService> vault;
  std::unique_ptr<AgentService> agent;
  std::unique_ptr<DeviceService> device;
};

// Installs every service on `server` and `tenant`, filled from the fixture's "mfa_users",
// "one_time_codes", "directory", "agent" and "device" entries (each may be absent).
core::Result<std::unique_ptr<TenantServices>> InstallServicesFromFixture(const nlohmann::json& j,
                                                                         Server& server,
                                                                         Tenant& tenant);

}  // namespace cloudsim
