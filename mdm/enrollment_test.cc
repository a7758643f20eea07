// Registration with device management: what Windows is asked, what the cloud is asked, and
// what "MdmEnrolledUser" records.
#include <gtest/gtest.h>

#include <optional>

#include "cloudsim/device.h"
#include "cloudsim/fixture/fixture.h"
#include "cloudsim/mfa.h"
#include "core/utf.h"
#include "mdm/mdm.h"
#include "platform/brand/brand.h"
#include "platform/osapi/osapi.h"
#include "platform/win32.h"
#include "platform/windows/regkey.h"
#include "rest/cloudclient.h"
#include "settings/store.h"
#include "winsim/mdm/mdm.h"
#include "winsim/testing/temp_machine.h"

namespace mdm {
namespace {

using Json = nlohmann::json;

void SetMdmDword(const char16_t* name, uint32_t value) {
  auto key = windows::RegKey::Create(HKEY_LOCAL_MACHINE, winsim::kMdmKey, KEY_ALL_ACCESS);
  ASSERT_TRUE(key.ok() && key->WriteDword(name, value).ok());
}
void SetMdmString(const char16_t* name, const std::string& value) {
  auto key = windows::RegKey::Create(HKEY_LOCAL_MACHINE, winsim::kMdmKey, KEY_ALL_ACCESS);
  ASSERT_TRUE(key.ok() && key->WriteString(name, value).ok());
}
std::optional<std::string> MdmString(const char16_t* name) {
  auto key = windows::RegKey::Open(HKEY_LOCAL_MACHINE, winsim::kMdmKey, KEY_READ);
  if (!key.ok()) return std::nullopt;
  auto v = key->ReadString(name);
  return v.ok() ? std::optional<std::string>(*v) : std::nullopt;
}
std::string EnrolledUser() {
  return settings::GetStringSetting(kEnrolledUserSetting).value_or("(absent)");
}

constexpr uint32_t kFailure = 0x80180031;  // "Mobile Device Management (MDM) is not configured."

TEST(IsEnrolled, TheRecordedClientId) {
  winsim::testing::TempMachine machine;
  EXPECT_EQ(IsEnrolled().value_or(true), false);  // never recorded
  ASSERT_TRUE(settings::SetSetting(kEnrolledUserSetting, false, std::string("client")).ok());
  EXPECT_EQ(IsEnrolled().value_or(false), true);
  ASSERT_TRUE(settings::SetSetting(kEnrolledUserSetting, false, std::string()).ok());
  EXPECT_EQ(IsEnrolled().value_or(true), false);
  ASSERT_TRUE(settings::SetSetting(kEnrolledUserSetting, false, 5).ok());
  EXPECT_FALSE(IsEnrolled().ok());
}

TEST(IsEnrollmentAllow, OnlyAnUnregisteredWorkstationOfWindows10WithTheLibrary) {
  struct Case {
    const char* what = "";
    bool server = false, mdm = true;
    const char* major = "REG_DWORD:10";
    std::optional<uint32_t> allowed = std::nullopt, allowed_result = std::nullopt;
    const char* registered = nullptr;
    bool enrolled_here = false;
    bool fails = false, allow = false;
  } cases[] = {
      // First: once loaded, the library stays loaded for the process.
      {.what = "no library", .mdm = false},
      {.what = "allowed", .allow = true},
      {.what = "recorded here: Windows is not asked",
       .allowed_result = kFailure,
       .enrolled_here = true},
      {.what = "server edition", .server = true},
      {.what = "Windows before 10", .major = "REG_DWORD:6"},
      {.what = "the system refuses", .allowed = 0u},
      {.what = "registered elsewhere", .registered = "someone@example.com"},
      {.what = "the system's check fails", .allowed_result = kFailure, .fails = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    winsim::InitOptions options;
    options.server = c.server;
    options.mdm = c.mdm;
    options.values["HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"]
                  ["CurrentMajorVersionNumber"] = c.major;
    winsim::testing::TempMachine machine(options);
    if (c.allowed) SetMdmDword(u"Allowed", *c.allowed);
    if (c.allowed_result) SetMdmDword(u"AllowedResult", *c.allowed_result);
    if (c.registered) SetMdmString(u"RegisteredUpn", c.registered);
    if (c.enrolled_here) {
      ASSERT_TRUE(settings::SetSetting(kEnrolledUserSetting, false, std::string("c")).ok());
    }
    auto allow = IsEnrollmentAllow();
    EXPECT_EQ(!allow.ok(), c.fails);
    EXPECT_EQ(allow.value_or(false), c.allow);
  }
}

class Enrollment : public ::testing::Test {
 protected:
  void SetUp() override {
    auto winsim_key =
        windows::RegKey::Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Winsim", KEY_ALL_ACCESS);
    ASSERT_TRUE(winsim_key.ok() && winsim_key->WriteDword(u"MdmPresent", 1).ok());
    rest::ResetProcessStateForTesting();
    ASSERT_TRUE(settings::SetSetting("EnableCertPinning", false, false).ok());
    cloud_.WriteClientSettings();
    mfa_ = std::make_unique<cloudsim::MfaService>(*cloud_.server, *cloud_.tenant);
    const std::string prefix = brand::COMPANY == "Quessard" ? "/talvenor" : "/serveragent";
    device_ =
        std::make_unique<cloudsim::DeviceService>(*cloud_.tenant, *cloud_.server, *mfa_, prefix);
    auto config = std::make_shared<rest::CloudClientConfig>();
    config->Service = cloud_.url();
    config->Scope = "ostrel";
    auto c = rest::GetConfidentialClientCloudClient(config, std::nullopt);
    ASSERT_TRUE(c.ok()) << c.error().text();
    client_ = *c;
  }
  void TearDown() override { rest::ResetProcessStateForTesting(); }
  size_t Calls(const std::string& call) { return device_->Requests(call).size(); }

  cloudsim::testing::CloudFixture cloud_;
  std::unique_ptr<cloudsim::MfaService> mfa_;
  std::unique_ptr<cloudsim::DeviceService> device_;
  std::shared_ptr<rest::CloudClient> client_;
};

TEST_F(Enrollment, RegistersUnderTheClientIdAtTheServicesHost) {
  ASSERT_TRUE(PerformEnrollment("dev-1", client_).ok());
  EXPECT_EQ(device_->Requests("/mobile/RemoveDeviceProfile").at(0), (Json{{"DeviceId", "dev-1"}}));
  EXPECT_EQ(device_->Requests("/mobileEnroll/PreWinEnroll").at(0), (Json{{"DeviceId", "dev-1"}}));
  EXPECT_EQ(MdmString(u"RegisteredUpn"), cloudsim::testing::kClientId);
  EXPECT_EQ(MdmString(u"ServiceUri"), "127.0.0.1");
  EXPECT_EQ(EnrolledUser(), cloudsim::testing::kClientId);
  EXPECT_EQ(IsEnrolled().value_or(false), true);
}

TEST_F(Enrollment, RefusalsOfTheCloudAndOfWindows) {
  // The profile removal fails: no token is asked for.
  cloud_.server->SetFault("/mobile/RemoveDeviceProfile",
                          cloudsim::testing::ReplyFault(R"({"success":false,"Result":null})"));
  auto st = PerformEnrollment("dev-1", client_);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "Fail to calling Remove Mobile Device");
  EXPECT_EQ(Calls("/mobileEnroll/PreWinEnroll"), 0u);

  cloudsim::DeviceTenantState state;
  state.mdm_allowed = false;
  device_->Set(state);
  st = PerformEnrollment("dev-1", client_);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "You have not permission to enroll the device");

  device_->Set(cloudsim::DeviceTenantState{});
  SetMdmDword(u"RegisterResult", kFailure);
  st = PerformEnrollment("dev-1", client_);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "Mobile Device Management (MDM) is not configured.");
  EXPECT_EQ(EnrolledUser(), "(absent)");
  EXPECT_EQ(MdmString(u"RegisteredUpn"), std::nullopt);
}

TEST_F(Enrollment, UnregisteringClearsTheRecordWhateverWindowsSays) {
  // Not registered by this system: Windows is not asked.
  SetMdmDword(u"UnregisterResult", kFailure);
  ASSERT_TRUE(PerformUneroll().ok());

  ASSERT_TRUE(settings::SetSetting(kEnrolledUserSetting, false, std::string("c")).ok());
  auto st = PerformUneroll();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(EnrolledUser(), "");

  SetMdmDword(u"UnregisterResult", 0);
  ASSERT_TRUE(PerformEnrollment("dev-1", client_).ok());
  ASSERT_TRUE(PerformUneroll().ok());
  EXPECT_EQ(EnrolledUser(), "");
  EXPECT_EQ(MdmString(u"RegisteredUpn"), std::nullopt);
}

TEST(Platform, WithoutAPlatformObjectNothingHappens) {
  winsim::InitOptions options;
  options.mdm = true;
  options.values["HKLM\\SOFTWARE\\Microsoft\\Cryptography"]["MachineGuid"] =
      "REG_SZ:6f1c2d3e-aaaa-bbbb-cccc-0123456789ab";
  options.values["HKLM\\Software\\Microsoft\\Provisioning\\OMADM\\MDMDeviceID"]["DeviceClientId"] =
      "REG_SZ:MDM-ID";
  winsim::testing::TempMachine machine(options);
  EXPECT_EQ(osapi::GetDeviceID(), "MDM-ID");  // through the Windows object
  ASSERT_TRUE(settings::SetSetting(kEnrolledUserSetting, false, std::string("c")).ok());
  testing::SetPlatformInstanceForTesting(nullptr);
  EXPECT_EQ(GetId().value_or("x"), "");
  EXPECT_EQ(osapi::GetDeviceID(), "6F1C2D3EAAAABBBBCCCC0123456789AB");
  EXPECT_EQ(IsEnrollmentAllow().value_or(true), false);
  EXPECT_TRUE(PerformEnrollment("dev-1", nullptr).ok());
  EXPECT_TRUE(PerformUneroll().ok());
  EXPECT_EQ(EnrolledUser(), "c");
  testing::ResetPlatformInstanceForTesting();
}

}  // namespace
}  // namespace mdm
