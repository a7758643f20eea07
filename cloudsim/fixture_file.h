// A tenant described by a JSON fixture file (format in README.md), for the `cloudsim` program,
// and the control routes through which a test in another process drives it.
#pragma once

#include <memory>
#include <string>

#include "cloudsim/ca.h"
#include "cloudsim/server.h"
#include "cloudsim/services_fixture.h"
#include "cloudsim/tenant.h"
#include "core/result.h"

namespace cloudsim {

struct RunningTenant {
  std::unique_ptr<CertificateAuthority> ca;
  std::unique_ptr<Server> server;
  std::unique_ptr<Tenant> tenant;
  std::unique_ptr<TenantServices> services;
};

// Reads the fixture, starts the server and writes the CA certificate where the fixture says.
core::Result<RunningTenant> StartTenantFromFixture(const std::string& fixture_path);

// Routes under "/cloudsim/" that answer loopback callers only: "fault", "pin-mode", "revoke",
// "log".
void InstallControlRoutes(Server& server, Tenant& tenant);

}  // namespace cloudsim
