// The second brand's device task asks device management first: while this system has the
// computer registered ("MdmEnrolledUser" set) it sends nothing.
#include <gtest/gtest.h>

#include "agent/agent.h"
#include "cloudsim/device.h"
#include "cloudsim/fixture/fixture.h"
#include "cloudsim/mfa.h"
#include "mdm/mdm.h"
#include "rest/cloudclient.h"
#include "settings/store.h"

namespace agent {
namespace {

TEST(DeviceUpload, NothingIsSentWhileTheComputerIsMdmEnrolled) {
  cloudsim::testing::CloudFixture cloud;
  rest::ResetProcessStateForTesting();
  cloud.WriteClientSettings();
  ASSERT_TRUE(settings::SetSetting("EnableCertPinning", false, false).ok());
  cloudsim::MfaService mfa(*cloud.server, *cloud.tenant);
  cloudsim::DeviceService device(*cloud.tenant, *cloud.server, mfa, "/talvenor");
  const std::string call = "/iosapprest/updatedevsettingsnocert";

  ASSERT_TRUE(settings::SetSetting(mdm::kEnrolledUserSetting, false, std::string("c")).ok());
  ASSERT_TRUE(UploadDeviceInformation("dev-1", mdm::IsEnrolled).ok());
  EXPECT_TRUE(device.Requests(call).empty());

  ASSERT_TRUE(settings::SetSetting(mdm::kEnrolledUserSetting, false, std::string()).ok());
  auto st = UploadDeviceInformation("dev-1", mdm::IsEnrolled);
  ASSERT_TRUE(st.ok()) << st.error().text();
  ASSERT_EQ(device.Requests(call).size(), 1u);
  EXPECT_EQ(device.Requests(call)[0]["DeviceID"], "dev-1");
  rest::ResetProcessStateForTesting();
}

}  // namespace
}  // namespace agent
