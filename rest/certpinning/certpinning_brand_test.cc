// Under the second brand pinning is on unless the setting says off.
#include <gtest/gtest.h>

#include "cloudsim/fixture/fixture.h"
#include "rest/cloudclient.h"
#include "settings/store.h"

namespace certpinning {
namespace {

TEST(PinningSecondBrandTest, OnByDefaultOffByTheSetting) {
  if (cloudsim::testing::SignerKey(1) == nullptr) GTEST_SKIP() << "this build was given its keys";
  cloudsim::testing::FixtureOptions options;
  options.rsa_server_key = true;
  cloudsim::testing::CloudFixture cloud(options);
  auto config = std::make_shared<rest::CloudClientConfig>();
  config->Service = cloud.url();
  auto count = [&] {
    size_t n = 0;
    for (const auto& r : cloud.server->Log()) n += r.path == "/mobile/getsignedservercert";
    return n;
  };
  ASSERT_TRUE(rest::GetAnonymousCloudClient(config).ok());
  EXPECT_EQ(count(), 1u);
  ASSERT_TRUE(settings::SetSetting("EnableCertPinning", false, false).ok());
  ASSERT_TRUE(rest::GetAnonymousCloudClient(config).ok());
  EXPECT_EQ(count(), 1u);
}

}  // namespace
}  // namespace certpinning
