// The second brand's service program as separate processes: its names, and the device task in
// place of the agent information.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent/testing/wait.h"
#include "cloudsim/device.h"
#include "cloudsim/fixture/fixture.h"
#include "cloudsim/mfa.h"
#include "core/utf.h"
#include "gtest/gtest.h"
#include "platform/win32.h"
#include "rest/cloudclient.h"
#include "settings/store.h"
#include "winsim/core/machine.h"
#include "winsim/scm/scm.h"
#include "winsim/testing/temp_machine.h"

namespace agent::service {
namespace {

using namespace std::chrono_literals;

winsim::testing::ProgramResult Ostrel(const std::vector<std::string>& args) {
  return winsim::testing::RunProgram(std::string(OSTREL_BINARY_DIR) + "/bin/ostrel_quessard",
                                     "ostrel", args);
}

using agent::testing::PipeExists;
using agent::testing::WaitFor;

std::string DisplayName(const std::string& service) {
  WString key = core::Utf8ToUtf16("SYSTEM\\CurrentControlSet\\Services\\" + service);
  WCHAR buf[256] = {};
  DWORD bytes = sizeof(buf);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), WSTR("DisplayName"), RRF_RT_REG_SZ, nullptr,
                   buf, &bytes) != ERROR_SUCCESS) {
    return "<none>";
  }
  return core::Utf16ZToUtf8(buf);
}

std::string ServiceLog() {
  std::ifstream in(winsim::RootPath() / "C/ProgramData/Quessard/Logs/ostrel.log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(OstrelSecondBrandTest, NamesAndDeviceInformationWithoutAgentInformation) {
  cloudsim::testing::CloudFixture cloud;
  rest::ResetProcessStateForTesting();
  cloud.WriteClientSettings();
  ASSERT_TRUE(settings::SetSetting("EnableCertPinning", false, false).ok());
  ASSERT_TRUE(settings::SetSetting("LogLevel", false, std::string("DEBUG")).ok());
  cloudsim::MfaService mfa(*cloud.server, *cloud.tenant);
  cloudsim::DeviceService device(*cloud.tenant, *cloud.server, mfa, "/talvenor");

  auto r = Ostrel({"-version"});
  EXPECT_EQ(r.out.rfind("TalvenorSvc (Quessard Nimbrel ", 0), 0u) << r.out;
  ASSERT_EQ(Ostrel({"-operation", "install"}).status, 0);
  EXPECT_EQ(DisplayName("TalvenorSvc"), "Quessard Nimbrel");
  ASSERT_EQ(Ostrel({"-operation", "start"}).status, 0);
  ASSERT_TRUE(WaitFor([] { return PipeExists("TalvenorSvc"); }));
  EXPECT_TRUE(PipeExists("TalvenorSvc_user"));
  EXPECT_TRUE(PipeExists("ostrel_aapm"));
  ASSERT_TRUE(WaitFor([&] {
    return !device.Requests("/iosapprest/updatedevsettingsnocert").empty();
  })) << ServiceLog();
  EXPECT_TRUE(device.Requests("/UpdateInformation").empty());
  ASSERT_TRUE(WaitFor([] {
    auto run = winsim::scm::CurrentRunState("TalvenorSvc");
    return run && run->state == SERVICE_RUNNING;
  }));
  EXPECT_EQ(Ostrel({"-operation", "uninstall"}).status, 0);
  std::string log = ServiceLog();
  EXPECT_NE(log.find("Schedule to update device information"), std::string::npos);
  EXPECT_NE(log.find("Next update duration 8h0m0s"), std::string::npos);
  rest::ResetProcessStateForTesting();
}

}  // namespace
}  // namespace agent::service
