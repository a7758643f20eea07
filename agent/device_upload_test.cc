// The second brand's device task asks device management first: while this system has the
// computer registered ("MdmEnrolledUser" set) it sends nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "agent/agent.h"
#include "cloudsim/device.h"
#include "cloudsim/fixture/fixture.h"
#include "cloudsim/mfa.h"
#include "mdm/mdm.h"
#include "platform/osapi/osapi.h"
#include "platform/version/version.h"
#include "rest/cloudclient.h"
#include "settings/store.h"
#include "winsim/firmware/firmware.h"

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

// The values come from the machine's version and its firmware's system-information record; a
// string the record does not name is sent as null.
TEST(DeviceUpload, TheMachinesVersionAndFirmwareStrings) {
  cloudsim::testing::CloudFixture cloud;
  rest::ResetProcessStateForTesting();
  cloud.WriteClientSettings();
  ASSERT_TRUE(settings::SetSetting("EnableCertPinning", false, false).ok());
  cloudsim::MfaService mfa(*cloud.server, *cloud.tenant);
  cloudsim::DeviceService device(*cloud.tenant, *cloud.server, mfa, "/talvenor");
  // Type 1, 27 bytes: manufacturer string 1, product string 2, no version, no serial number
  // (byte 3 is 0); then the end record.
  std::vector<uint8_t> table = {1, 27, 1, 0, 1, 2, 0, 0};
  table.resize(27, 0);
  for (const char* s : {"Maker Inc", "Model X"}) table.insert(table.end(), s, s + strlen(s) + 1);
  table.push_back(0);
  for (uint8_t b : {127, 4, 0xff, 0xfe, 0, 0}) table.push_back(b);
  std::filesystem::create_directories(winsim::SmbiosFixturePath().parent_path());
  auto raw = winsim::MakeRawSmbios(3, 0, table);
  std::ofstream(winsim::SmbiosFixturePath(), std::ios::binary)
      .write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));

  auto st = UploadDeviceInformation("dev-1", [] { return core::Result<bool>(false); });
  ASSERT_TRUE(st.ok()) << st.error().text();
  auto sent = device.Requests("/iosapprest/updatedevsettingsnocert");
  ASSERT_EQ(sent.size(), 1u);
  nlohmann::json want = {{"DeviceID", "dev-1"},
                         {"MobileManagerVersion", version::GetFullVersion()},
                         {"OSPlatform", osapi::GetOperatingSystemName()},
                         {"OSBuild", "19045"},
                         {"OSVersion", "10.0.19045"},
                         {"Model", "Model X"},
                         {"ModelName", "Model X"},
                         {"Manufacturer", "Maker Inc"},
                         {"Serial", nullptr}};
  EXPECT_EQ(sent[0], want);
  rest::ResetProcessStateForTesting();
}

}  // namespace
}  // namespace agent
