#include "vesk/testing/cloud.h"

#include <gtest/gtest.h>

#include "platform/brand/brand.h"
#include "rest/mfa_records.h"
#include "settings/store.h"
#include "vesk/testing/fixtures.h"

namespace vesk::testing {

VeskCloud::VeskCloud() {
  rest::ResetProcessStateForTesting();
  cloud.WriteClientSettings();
  // Pinning is the second brand's default and is tested on its own.
  EXPECT_TRUE(settings::SetSetting("EnableCertPinning", false, false).ok());
  mfa = std::make_unique<cloudsim::MfaService>(*cloud.server, *cloud.tenant);
  for (const char* name : {"alice@tenant", "bob@tenant"}) {
    cloudsim::MfaUser user;
    user.name = name;
    user.display_name = name;
    user.challenges = {{{"UP", "Password", "Password:", "Text", "pw", 0, false}}};
    mfa->AddUser(user);
  }
  const std::string prefix = brand::COMPANY == "Quessard" ? "/talvenor" : "/serveragent";
  device = std::make_unique<cloudsim::DeviceService>(*cloud.tenant, *cloud.server, *mfa, prefix);
  device->Set(DefaultState());
}

VeskCloud::~VeskCloud() { rest::ResetProcessStateForTesting(); }

cloudsim::DeviceTenantState VeskCloud::DefaultState() const {
  cloudsim::DeviceTenantState state;
  auto text = [](const std::string& fixture) {
    auto bytes = Fixture(fixture);
    return std::string(bytes.begin(), bytes.end());
  };
  state.bundles = {{"alice@tenant", text("alice.p12")}, {"bob@tenant", text("bob.p12")}};
  return state;
}

std::shared_ptr<rest::CloudClient> VeskCloud::UserClient(const std::string& user) {
  auto config = std::make_shared<rest::CloudClientConfig>();
  config->Service = cloud.url();
  config->SrcHeader = "ostrel";
  auto anonymous = rest::GetAnonymousCloudClient(config);
  EXPECT_TRUE(anonymous.ok()) << anonymous.error().text();
  if (!anonymous.ok()) return nullptr;
  auto start = (*anonymous)->StartAuthentication(user);
  EXPECT_TRUE(start.ok() && *start);
  if (!start.ok() || !*start) return nullptr;
  const rest::ChallengeResponse& pkg = (*start)->Result;
  auto login =
      (*anonymous)
          ->AdvanceAuthentication(pkg.SessionId, pkg.Challenges.at(0).Mechanisms.at(0).MechanismId,
                                  rest::kActionAnswer, common::SecretStringData("pw"));
  EXPECT_TRUE(login.ok() && login->login);
  if (!login.ok() || !login->login) return nullptr;
  oauth::TokenResponse token{login->login->UserToken.AccessToken, login->login->UserToken.TokenType,
                             0, ""};
  auto client = rest::GetCloudClientWithTokenAccess(
      std::make_shared<rest::CloudClientConfig>(*config), token);
  EXPECT_TRUE(client.ok());
  return client.value_or(nullptr);
}

}  // namespace vesk::testing
