// The unenrollment tool as administrators run it: a separate process beside a service-program
// double, on an enrolled machine of the test's own with the stand-in cloud.
#include "tools/unenroll/maskelby.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "cli/cli.h"
#include "cloudsim/device.h"
#include "cloudsim/fixture/fixture.h"
#include "cloudsim/mfa.h"
#include "core/utf.h"
#include "platform/win32.h"
#include "rest/cloudclient.h"
#include "settings/store.h"
#include "tools/enroll/controller/controller.h"
#include "tools/enroll/controller/testing/agent_double.h"
#include "winsim/accounts/accounts.h"
#include "winsim/core/machine.h"
#include "winsim/process/process.h"
#include "winsim/scm/scm.h"
#include "winsim/testing/temp_machine.h"
#include "winsim/tool/commands.h"

namespace unenroll {
namespace {

using cloudsim::testing::kAppId;
using cloudsim::testing::kClientId;
using cloudsim::testing::kClientSecret;
using Json = nlohmann::json;
using winsim::testing::kNobodyUid;
using winsim::testing::ProgramResult;

constexpr char kMachineUuid[] = "res-uuid-17";
constexpr char kAnswer[] = "canary-answer-7d21";
constexpr char kProviders[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Providers\\";
constexpr char kFilters[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Provider "
    "Filters\\";
constexpr char kClassId[] = "{9AF332A3-53CB-4400-A116-86F69585988C}";
const char* const kRemoved[] = {"FeatureAAPMEnabled",
                                "FeatureAgentAuthEnabled",
                                "OauthAppID",
                                "OauthClientID",
                                "OauthClientUuid",
                                "Owner",
                                "OwnerId",
                                "OwnerType",
                                "ResourceID",
                                "ServiceURI",
                                "FQDN",
                                "MachineName",
                                "ResourceName",
                                "TenantId"};

const std::string kUsage =
    "Usage: maskelby [-CdfhmRVv] [-u value]\n"
    " -C, --noconf      do not update the configuration upon unenrolling from the\n"
    "                   Marvalen identity platform.\n"
    " -d, --delete      delete this computer account from the Marvalen identity\n"
    "                   platform, including all resource information and all associated\n"
    "                   accounts.\n"
    " -f, --force       force an unenroll operation locally without connecting to the\n"
    "                   Marvalen identity platform.\n"
    " -h, --help        print this help information and exit.\n"
    " -m, --machine     use the machine credentials to unenroll from the Marvalen\n"
    "                   identity platform.\n"
    " -R, --restore     restore configuration without unenrolling from Marvalen identity\n"
    "                   platform.\n"
    " -u, --user=value  administrative user used to unenroll from the Marvalen identity\n"
    "                   platform.\n"
    " -V, --verbose     print debug information for each operation.\n"
    " -v, --version     print version information and exit.\n";

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

DWORD Dword(const std::string& key, const char* value) {
  WString k = core::Utf8ToUtf16(key), v = core::Utf8ToUtf16(value);
  DWORD data = 0xFFFFFFFF, bytes = sizeof(data);
  RegGetValueW(HKEY_LOCAL_MACHINE, k.c_str(), v.c_str(), RRF_RT_REG_DWORD, nullptr, &data, &bytes);
  return data;
}

void SetDword(const std::string& key, const char* value, DWORD data) {
  WString k = core::Utf8ToUtf16(key), v = core::Utf8ToUtf16(value);
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, k.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h,
                            nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(h, v.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data));
  RegCloseKey(h);
}

bool SecureItemExists(const char* name) {
  WString v = core::Utf8ToUtf16(name);
  DWORD bytes = 0;
  return RegGetValueW(HKEY_LOCAL_MACHINE, settings::constSettingsSecureRegistryPath().c_str(),
                      v.c_str(), RRF_RT_ANY, nullptr, nullptr, &bytes) == ERROR_SUCCESS;
}

bool Has(const char* name) { return settings::GetStringSetting(name).ok(); }

cloudsim::MfaMechanism Mech(const std::string& name, const std::string& type,
                            const std::string& answer, int pending = 0) {
  cloudsim::MfaMechanism m;
  m.name = name;
  m.prompt_select = name;
  m.prompt_chosen = name + ":";
  m.answer_type = type;
  m.answer = answer;
  m.pending_polls = pending;
  return m;
}

cloudsim::testing::FixtureOptions WithPod() {
  cloudsim::testing::FixtureOptions o;
  o.pod = true;
  return o;
}

class MaskelbyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rest::ResetProcessStateForTesting();
    cloudsim::MfaUser admin;
    admin.name = "admin@tenant";
    admin.challenges = {{Mech("UP", "Text", kAnswer)}, {Mech("PF", "StartOob", "", 1)}};
    mfa_.AddUser(admin);
    cloudsim::MfaUser moved = admin;
    moved.name = "moved@tenant";
    moved.pod_fqdn = cloud_.pod_fqdn();
    mfa_.AddUser(moved);
    cloudsim::DeviceTenantState state;
    state.machines = {{kMachineUuid, kClientId, kAppId}};
    device_.Set(state);
    Enroll();
    maskelby_ = controller::testing::CopyProgram(program_, dir_.path(), "maskelby");
    // Another account runs it too.
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
  }
  void TearDown() override { rest::ResetProcessStateForTesting(); }

  // The settings an enrollment leaves, and some the service and the user keep.
  void Enroll() {
    cloud_.WriteClientSettings();
    for (const char* name : kRemoved) {
      if (!Has(name)) {
        ASSERT_TRUE(settings::SetSetting(name, false, std::string("v")).ok());
      }
    }
    ASSERT_TRUE(settings::SetSetting("OauthClientUuid", false, std::string(kMachineUuid)).ok());
    ASSERT_TRUE(settings::SetSetting("ProxyURL", false, std::string("")).ok());
    ASSERT_TRUE(settings::SetSetting("EnableVesk", false, true).ok());
    ASSERT_TRUE(settings::SetSetting("user-ours-alice", false, std::string("alice@tenant")).ok());
    ASSERT_TRUE(settings::SetSetting("LogLevel", false, std::string("TRACE")).ok());
    // The logon tile as an enrollment with agent authentication switched it on.
    for (const char* parent : {kProviders, kFilters}) {
      SetDword(std::string(parent) + kClassId, "Disabled", 0);
    }
  }
  ProgramResult Run(const std::vector<std::string>& args, const std::string& input = "",
                    uid_t uid = 0) {
    return winsim::testing::RunProgram(maskelby_.string(), "maskelby", args, uid, nullptr, {},
                                       input);
  }
  std::vector<std::string> CloudCalls(const cloudsim::Server& server) {
    std::vector<std::string> paths;
    for (const auto& r : server.Log()) paths.push_back(r.path);
    return paths;
  }
  bool Called(const cloudsim::Server& server, const std::string& path) {
    auto calls = CloudCalls(server);
    return std::find(calls.begin(), calls.end(), path) != calls.end();
  }
  void ExpectStillEnrolled() {
    EXPECT_TRUE(Has("ServiceURI"));
    EXPECT_TRUE(settings::GetSecureStringSetting("OauthSecret").ok());
    EXPECT_TRUE(double_.Calls().empty());
    EXPECT_EQ(Dword(std::string(kProviders) + kClassId, "Disabled"), 0u);
  }
  std::string Logs() {
    std::string all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(winsim::RootPath() / "C")) {
      if (e.is_regular_file() && e.path().extension() == ".log") all += Slurp(e.path());
    }
    return all;
  }

  cloudsim::testing::CloudFixture cloud_{WithPod()};
  cloudsim::MfaService mfa_{*cloud_.server, *cloud_.tenant};
  cloudsim::DeviceService device_{*cloud_.tenant, *cloud_.server, mfa_, "/serveragent"};
  winsim::testing::TempDir dir_;
  controller::testing::AgentDouble double_{dir_.path(), "ostrel"};
  std::string program_ = "maskelby";
  std::filesystem::path maskelby_;
};

TEST(IsExpectedAgentResponse, TheDecimalNumberThatEndsTheText) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"exit status 13", true},     {"exit status 13 \r\n", true}, {"exit status 013", true},
      {"exit status 113", false},   {"exit status 1", false},      {"exit status 130", false},
      {"13 is not the end", false}, {"exit status", false},        {"", false},
  };
  EXPECT_TRUE(isExpectedAgentResponse(core::Ok()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isExpectedAgentResponse(core::Status(core::Error(c.text))), c.expected);
  }
}

TEST_F(MaskelbyTest, WithTheMachinesCredentials) {
  ProgramResult r = Run({"-m", "-d"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Successfully Unenrolled.\n");
  EXPECT_EQ(r.out, "");
  // The cloud: features, then the unenrollment with deletion, on the machine's token.
  auto disabled = device_.Requests("/DisableFeatures");
  ASSERT_EQ(disabled.size(), 1u);
  EXPECT_EQ(disabled[0],
            (Json{{"Uuid", kMachineUuid}, {"AccountName", kClientId}, {"Features", "all"}}));
  auto machines = device_.Machines();
  ASSERT_EQ(machines.size(), 1u);
  EXPECT_FALSE(machines[0].enrolled);
  EXPECT_TRUE(machines[0].deleted);
  EXPECT_FALSE(Called(*cloud_.server, "/security/startauthentication"));
  // The service: stopped, then removed.
  EXPECT_EQ(double_.Operations(), (std::vector<std::string>{"stop", "uninstall"}));
  // The settings: the enrollment is gone, the rest stays.
  for (const char* name : kRemoved) EXPECT_FALSE(Has(name)) << name;
  EXPECT_FALSE(settings::GetSecureStringSetting("OauthSecret").ok());
  EXPECT_FALSE(SecureItemExists("KEY_OauthSecret"));
  EXPECT_TRUE(Has("ProxyURL"));
  EXPECT_TRUE(settings::GetBoolSetting("EnableVesk").ok());
  EXPECT_TRUE(Has("user-ours-alice"));
  EXPECT_FALSE(cli::IsJoined());
  // The logon tile: switched off, provider and filter.
  EXPECT_EQ(Dword(std::string(kProviders) + kClassId, "Disabled"), 1u);
  EXPECT_EQ(Dword(std::string(kFilters) + kClassId, "Disabled"), 1u);
  // The secret appears in no log, even at TRACE.
  EXPECT_EQ(Logs().find(kClientSecret), std::string::npos);
}

TEST_F(MaskelbyTest, TheExitTableBeforeAnythingChanges) {
  struct Case {
    std::vector<std::string> args;
    uid_t uid;
    int status;
    std::string err_end;  // how standard error ends
  };
  const std::string kConflict = "'force' and 'restore' cannot be specified at the same time.\n";
  const Case cases[] = {
      {{"--bogus"}, 0, 7, "Usage error\n"},
      {{"extra"}, 0, 7, "Usage error\n"},
      {{"-R", "-f"}, 0, 6, kConflict},
      {{"-R", "-f"}, kNobodyUid, 6, kConflict},
      {{"-R", "-C"}, kNobodyUid, 6, "Can't have 'noconf' and 'restore' at the same time\n"},
      {{}, kNobodyUid, 6, "Need to specify 'machine' or 'user' option.\n"},
      {{"-C"}, 0, 6, "Need to specify 'machine' or 'user' option.\n"},
      {{"-m"}, kNobodyUid, 9, "Root privilege is required for the operation\n"},
      {{"-R"}, kNobodyUid, 9, "Root privilege is required for the operation\n"},
      {{"-R"}, 0, 0, "Successfully Unenrolled.\n"},
      {{"-R", "-m", "-d"}, 0, 0, "Successfully Unenrolled.\n"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += " " + a;
    SCOPED_TRACE("maskelby" + line + " as uid " + std::to_string(c.uid));
    ProgramResult r = Run(c.args, "", c.uid);
    EXPECT_EQ(r.status, c.status);
    ASSERT_GE(r.err.size(), c.err_end.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - c.err_end.size()), c.err_end) << r.err;
  }
  ProgramResult extra = Run({"extra"});
  EXPECT_NE(extra.err.find("Error: Expected 0 argument(s) but given 1\n"), std::string::npos);
  EXPECT_NE(extra.err.find("Usage: maskelby"), std::string::npos);
  ProgramResult version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("maskelby (Marvalen Client ", 0), 0u) << version.out;
  EXPECT_EQ(version.err, "");
  ExpectStillEnrolled();
  EXPECT_TRUE(CloudCalls(*cloud_.server).empty());
  EXPECT_TRUE(device_.Machines()[0].enrolled);

  ASSERT_TRUE(settings::DeleteSetting("ServiceURI", false).ok());
  ProgramResult r = Run({"-m"});
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.err, "Machine is not enrolled in Marvalen identity platform\n");
  EXPECT_EQ(Run({"-R"}).status, 0);
  EXPECT_TRUE(double_.Calls().empty());
}

TEST_F(MaskelbyTest, TheUsageAsAdministratorsSeeIt) {
  ProgramResult r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.err, "");
}

TEST_F(MaskelbyTest, ForceWorksLocallyOnly) {
  ProgramResult r = Run({"-f", "-d"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Successfully Unenrolled.\n");
  EXPECT_TRUE(CloudCalls(*cloud_.server).empty());
  EXPECT_TRUE(CloudCalls(*cloud_.pod).empty());
  EXPECT_EQ(double_.Operations(), (std::vector<std::string>{"stop", "uninstall"}));
  EXPECT_FALSE(Has("ServiceURI"));
  EXPECT_EQ(Dword(std::string(kProviders) + kClassId, "Disabled"), 1u);
}

TEST_F(MaskelbyTest, AsACloudUserServedByAPod) {
  ProgramResult r = Run({"-u", "moved@tenant"}, std::string(kAnswer) + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Successfully Unenrolled.\n");
  // The prompts on standard output, the answer only as stars.
  EXPECT_NE(r.out.find("UP: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(kAnswer), std::string::npos);
  // Redirected at the first start; the session and both requests at the pod, on its cookie.
  EXPECT_EQ(CloudCalls(*cloud_.server), std::vector<std::string>{"/security/startauthentication"});
  std::vector<std::string> pod = CloudCalls(*cloud_.pod);
  ASSERT_GE(pod.size(), 2u);
  EXPECT_EQ(pod[pod.size() - 2], "/serveragent/DisableFeatures");
  EXPECT_EQ(pod.back(), "/serveragent/Unenroll");
  auto unenroll = cloud_.pod->Log().back();
  ASSERT_TRUE(unenroll.Header("Cookie").has_value());
  EXPECT_NE(unenroll.Header("Cookie")->find("WebSession=web-session-"), std::string::npos);
  EXPECT_FALSE(unenroll.Header("Authorization").has_value());
  EXPECT_FALSE(device_.Machines()[0].enrolled);
  EXPECT_FALSE(device_.Machines()[0].deleted);
  EXPECT_EQ(double_.Operations(), (std::vector<std::string>{"stop", "uninstall"}));
  // Neither the typed answer nor the machine's secret reaches a log, even at TRACE.
  std::string logs = Logs();
  EXPECT_NE(logs.find("Successfully Unenrolled."), std::string::npos);
  EXPECT_EQ(logs.find(kAnswer), std::string::npos);
  EXPECT_EQ(logs.find(kClientSecret), std::string::npos);
}

TEST_F(MaskelbyTest, TheMachineBeatsTheUser) {
  ProgramResult r = Run({"-m", "-u", "admin@tenant"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(Called(*cloud_.server, "/security/startauthentication"));
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(device_.Machines()[0].enrolled);
}

TEST_F(MaskelbyTest, ARefusedCloudStepChangesNothingHere) {
  struct Case {
    std::string fault_path;
    std::vector<std::string> args;
    std::string input;
    std::string err;
  };
  const Case cases[] = {
      {"/serveragent/DisableFeatures",
       {"-m"},
       "",
       "Unable to disable features: Unable to disable agentauth feature: busy\n"
       "Unable to disable agentauth feature: busy\n"},
      {"/serveragent/Unenroll",
       {"-m"},
       "",
       "Unable to unenroll from tenant: Unable to disable agentauth feature: busy\n"
       "Unable to disable agentauth feature: busy\n"},
      {"",
       {"-u", "admin@tenant"},
       "wrong\n",
       "Unable to get client: Authentication (login or challenge) has failed.\n"},
      {"", {"-u", "nobody@tenant"}, "", "Unable to get client: Error getting start CLI MFA\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    if (!c.fault_path.empty()) {
      cloud_.server->SetFault(
          c.fault_path, cloudsim::testing::ReplyFault(R"({"success":false,"Message":"busy"})"));
    }
    ProgramResult r = Run(c.args, c.input);
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.err, c.err);
    ExpectStillEnrolled();
    cloud_.server->ClearFaults();
  }
  // A machine the cloud does not know.
  ASSERT_TRUE(settings::SetSetting("OauthClientUuid", false, std::string("res-other")).ok());
  ProgramResult r = Run({"-m"});
  EXPECT_EQ(r.status, 6);
  EXPECT_NE(r.err.find("No enrolled machine has the uuid res-other"), std::string::npos) << r.err;
  ExpectStillEnrolled();
}

TEST_F(MaskelbyTest, WhatTheServiceProgramSays) {
  struct Case {
    std::string operation;
    int status;
    int signal;
    std::string err;
    int exit;
  };
  const Case cases[] = {
      {"", 0, 0, "Successfully Unenrolled.\n", 0},
      {"stop", 13, 0, "Successfully Unenrolled.\n", 0},  // not installed
      {"stop", 5, 0, "exit status 5\nSuccessfully Unenrolled.\n", 0},
      {"uninstall", 1, 0, "exit status 1\nSuccessfully Unenrolled.\n", 64},
      {"uninstall", 0, 13, "exit status 3221225485\nSuccessfully Unenrolled.\n", 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation + " " + std::to_string(c.status));
    Enroll();
    double_.ClearScript();
    if (!c.operation.empty()) double_.Script(c.operation, c.status, false, c.signal);
    if (c.operation == "stop") double_.Script("uninstall", c.status == 13 ? 13 : 0);
    ProgramResult r = Run({"-f"});
    EXPECT_EQ(r.status, c.exit);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(Has("ServiceURI"));  // every local step ran
    EXPECT_EQ(Dword(std::string(kProviders) + kClassId, "Disabled"), 1u);
  }
  // Without the service program nothing is stopped or removed, and nothing is said of it.
  Enroll();
  std::filesystem::remove(double_.program());
  size_t runs = double_.Calls().size();
  ProgramResult r = Run({"-f"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Successfully Unenrolled.\n");
  EXPECT_EQ(double_.Calls().size(), runs);
  EXPECT_FALSE(Has("ServiceURI"));
}

TEST_F(MaskelbyTest, ASettingThatStaysEndsWithAWarning) {
  // The settings key made anew, writable by the local system account alone: an elevated
  // administrator can read the enrollment but not delete it.
  WString path = settings::constSettingsRegistryPath();
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str()), ERROR_SUCCESS);
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      WSTR("D:PAI(A;CI;KA;;;SY)(A;CI;KR;;;BA)"), SDDL_REVISION_1, &sd, nullptr));
  SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, &sa, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  LocalFree(sd);
  Enroll();
  constexpr uid_t kAdminUid = 4343;
  winsim::accounts::NewUser admin;
  admin.name = "opsadmin";
  auto user = winsim::accounts::CreateUser(admin);
  ASSERT_TRUE(user.ok());
  ASSERT_TRUE(winsim::accounts::BindUid("opsadmin", kAdminUid).ok());
  ASSERT_TRUE(winsim::accounts::AddMember("Administrators", user->sid).ok());
  auto elevation = winsim::accounts::ElevationGid();
  ASSERT_TRUE(elevation.ok());
  std::filesystem::remove(double_.program());  // no service to stop

  ProgramResult r = winsim::testing::RunProgram(maskelby_.string(), "maskelby", {"-f"}, kAdminUid,
                                                nullptr, {*elevation});
  EXPECT_EQ(r.status, 64) << r.err;
  EXPECT_NE(r.err.find("Unable to delete setting ServiceURI: Access is denied.\n"),
            std::string::npos)
      << r.err;
  const std::string kLast = "Successfully Unenrolled.\n";
  ASSERT_GE(r.err.size(), kLast.size());
  EXPECT_EQ(r.err.substr(r.err.size() - kLast.size()), kLast);
  // What could be done was done; what could not be is still there.
  EXPECT_EQ(Dword(std::string(kProviders) + kClassId, "Disabled"), 1u);
  EXPECT_TRUE(Has("ServiceURI"));
}

TEST_F(MaskelbyTest, StopsAndRemovesTheRealService) {
  // The service program itself beside the tool, in the double's place, installed and running.
  controller::testing::CopyProgram("ostrel", dir_.path(), "ostrel");
  auto agent =
      controller::SpawnAgentController(winsim::WindowsPathForLinuxPath(dir_.path() / "ostrel"));
  ASSERT_TRUE(agent.ok());
  ASSERT_TRUE((*agent)->Install().ok());
  ASSERT_TRUE((*agent)->Start().ok());
  // The start returns with the service starting; wait until it runs.
  auto state = [] {
    auto run = winsim::scm::CurrentRunState("ostrel");
    return run ? run->state : static_cast<DWORD>(SERVICE_STOPPED);
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (state() != SERVICE_RUNNING && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(state(), static_cast<DWORD>(SERVICE_RUNNING));
  ProgramResult r = Run({"-f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Successfully Unenrolled.\n");
  EXPECT_EQ(winsim::tool::ScCommand({"query", "ostrel"}),
            static_cast<int>(ERROR_SERVICE_DOES_NOT_EXIST));
  // Again, with the service gone: its program's 13 is no failure.
  Enroll();
  r = Run({"-f"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Successfully Unenrolled.\n");
}

}  // namespace
}  // namespace unenroll
