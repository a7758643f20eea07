// The second brand's build as its users run it, a separate process against the test's own
// cloud beside the service-program double: a one-time pass code enrollment with the device id,
// its own logon tile switched on, the tray and vesk switches, an MDM registration the machine
// does not allow, only logged, and a forced re-enrollment that keeps agent authentication.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cloudsim/device.h"
#include "cloudsim/fixture/fixture.h"
#include "cloudsim/mfa.h"
#include "cloudsim/vault.h"
#include "settings/store.h"
#include "tools/enroll/controller/testing/agent_double.h"
#include "tools/enroll/testing/stored.h"
#include "winsim/core/machine.h"
#include "winsim/testing/temp_machine.h"

namespace enroll {
namespace {

using testing::Stored;
using testing::ValueNames;
using winsim::testing::ProgramResult;

constexpr char kSettingsKey[] = "SOFTWARE\\Quessard\\Agent";
constexpr char kProvider[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential "
    "Providers\\{1DAF20DC-B849-4A2C-9BCC-1D2395E15DA2}";
// One-time pass codes that must never reach a log, an output or a text setting.
constexpr char kPassCode[] = "otp-canary-51c9e2";
constexpr char kSecondPassCode[] = "otp-canary-77ab03";

std::string ReadLogs() {
  std::string logs;
  for (const auto& entry :
       std::filesystem::directory_iterator(winsim::RootPath() / "C/ProgramData/Quessard/Logs")) {
    std::ifstream in(entry.path());
    std::stringstream s;
    s << in.rdbuf();
    logs += s.str();
  }
  return logs;
}

TEST(WirrendQuessardTest, APassCodeEnrollmentThenAForcedOne) {
  // The second brand pins the cloud's certificate: an RSA key, and the build's signer keys.
  if (cloudsim::testing::SignerKey(1) == nullptr) GTEST_SKIP() << "this build was given its keys";
  cloudsim::testing::FixtureOptions options;
  options.rsa_server_key = true;
  cloudsim::testing::CloudFixture cloud(options);
  cloudsim::MfaService mfa{*cloud.server, *cloud.tenant};
  cloudsim::VaultService vault{*cloud.tenant};
  cloudsim::DeviceService device{*cloud.tenant, *cloud.server, mfa, "/talvenor"};
  cloudsim::DeviceTenantState state;
  state.enrollment_codes = {kPassCode, kSecondPassCode};
  device.Set(state);
  device.SetVault(&vault);
  ASSERT_TRUE(settings::SetSetting("LogLevel", false, std::string("TRACE")).ok());

  winsim::testing::TempDir dir;
  controller::testing::AgentDouble agent(dir.path(), "TalvenorSvc");
  const std::filesystem::path tool =
      controller::testing::CopyProgram("wirrend_quessard", dir.path(), "wirrend");
  auto run = [&](std::vector<std::string> args) {
    const std::string host = cloud.url().substr(std::string("https://").size());
    for (const char* arg : {"-t", "-n", "pc2", "-a", "pc2.corp.example", "-N", "pc2-res"}) {
      args.push_back(arg);
      if (args.back() == "-t") args.push_back(host);
    }
    return winsim::testing::RunProgram(tool.string(), "wirrend", args);
  };

  ProgramResult r = run({"-d", kPassCode, "-T", "true", "-z", "false", "-m", "true"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto requests = device.Requests("/EnrollV2");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].contains("DeviceID"));
  EXPECT_EQ(requests[0]["CertificatePassword"], "");
  EXPECT_EQ(requests[0]["AgentAuthRoles"], "");
  auto machines = device.Machines();
  ASSERT_EQ(machines.size(), 1u);
  EXPECT_EQ(Stored("OauthClientID", kSettingsKey), "\"" + machines[0].client_id + "\"");
  EXPECT_EQ(Stored("OauthSecret", kSettingsKey), "<binary>");
  EXPECT_EQ(Stored("FeatureAgentAuthEnabled", kSettingsKey), "\"true\"");
  EXPECT_EQ(Stored("EnableSystray", kSettingsKey), "true");
  EXPECT_EQ(Stored("EnableVesk", kSettingsKey), "false");
  EXPECT_EQ(Stored("Disabled", kProvider), "dword:0");
  EXPECT_EQ(agent.Operations(), (std::vector<std::string>{"install", "start"}));
  // This machine cannot register with device management (102): that is logged, and the
  // enrollment stands.
  EXPECT_NE(ReadLogs().find("Machine cannot allow for mdm enrollment"), std::string::npos);

  // Its own tile is no conflict: a forced re-enrollment keeps agent authentication.
  r = run({"-d", kSecondPassCode, "-f"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("was removed"), std::string::npos) << r.err;
  EXPECT_EQ(Stored("FeatureAgentAuthEnabled", kSettingsKey), "\"true\"");
  EXPECT_EQ(Stored("EnableSystray", kSettingsKey), "true");  // not given: left as it was
  EXPECT_EQ(device.Machines().size(), 1u);

  const std::string logs = ReadLogs();
  EXPECT_NE(logs.find("TRACE"), std::string::npos);
  for (const std::string& secret :
       {std::string(kPassCode), std::string(kSecondPassCode), device.Machines()[0].client_secret}) {
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
    for (const std::string& name : ValueNames(kSettingsKey)) {
      EXPECT_EQ(Stored(name, kSettingsKey).find(secret), std::string::npos) << name;
    }
  }
}

}  // namespace
}  // namespace enroll
