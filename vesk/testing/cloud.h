// A test's own tenant for the vesk feature: the stand-in cloud with multi-factor users
// ("alice@tenant", "bob@tenant", password "pw") whose logins give user tokens, each user's own
// bundle from vesk/testdata, and the vesk host facts. The machine is made by the fixture.
#pragma once

#include <memory>
#include <string>

#include "cloudsim/device.h"
#include "cloudsim/fixture/fixture.h"
#include "cloudsim/mfa.h"
#include "rest/cloudclient.h"

namespace vesk::testing {

class VeskCloud {
 public:
  VeskCloud();
  ~VeskCloud();

  // A cloud client that carries the token of `user`'s completed login.
  std::shared_ptr<rest::CloudClient> UserClient(const std::string& user);
  // Replaces the tenant's vesk facts (host, issuer, bundles).
  void SetDevice(const cloudsim::DeviceTenantState& state) { device->Set(state); }
  cloudsim::DeviceTenantState DefaultState() const;

  cloudsim::testing::CloudFixture cloud;
  std::unique_ptr<cloudsim::MfaService> mfa;
  std::unique_ptr<cloudsim::DeviceService> device;
};

}  // namespace vesk::testing
