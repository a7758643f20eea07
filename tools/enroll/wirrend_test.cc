// wirrend as its users run it, a separate process against the test's own cloud: a code
// enrollment that starts the real service program, a user's enrollment (answer piped in or
// typed at a terminal), and the service start's other endings with the service-program double
// beside a copy of the tool.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent/testing/wait.h"
#include "cloudsim/device.h"
#include "cloudsim/fixture/fixture.h"
#include "cloudsim/mfa.h"
#include "cloudsim/vault.h"
#include "rest/cloudclient.h"
#include "settings/store.h"
#include "tools/enroll/controller/testing/agent_double.h"
#include "tools/enroll/join.h"
#include "tools/enroll/testing/stored.h"
#include "winsim/core/machine.h"
#include "winsim/eventlog/eventlog.h"
#include "winsim/scm/scm.h"
#include "winsim/testing/running_program.h"
#include "winsim/testing/temp_machine.h"
#include "winsim/testing/terminal.h"

namespace enroll {
namespace {

using agent::testing::WaitFor;
using controller::testing::AgentDouble;
using controller::testing::CopyProgram;
using testing::LogonSwitches;
using testing::Stored;
using testing::ValueNames;
using winsim::testing::ProgramResult;

// A registration code that must never reach a log, an output or a text setting.
constexpr char kCode[] = "code-canary-8e41c0";

std::string Bin(const std::string& program) {
  return std::string(OSTREL_BINARY_DIR) + "/bin/" + program;
}

ProgramResult RunTool(const std::string& path, const std::vector<std::string>& args) {
  return winsim::testing::RunProgram(path, std::filesystem::path(path).filename().string(), args);
}

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::filesystem::path LogFolder() { return winsim::RootPath() / "C/ProgramData/Marvalen/Logs"; }

class WirrendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rest::ResetProcessStateForTesting();
    cloudsim::DeviceTenantState state;
    state.registration_codes = {kCode};
    device_.Set(state);
    device_.SetVault(&vault_);
  }
  void TearDown() override {
    // The real service, when a test started it: stopped, removed, and its process ended.
    auto run = winsim::scm::CurrentRunState("ostrel");
    (void)RunTool(Bin("ostrel"), {"-operation", "stop"});
    (void)RunTool(Bin("ostrel"), {"-operation", "uninstall"});
    if (run && run->pid > 0) {
      EXPECT_TRUE(WaitFor([&] { return kill(static_cast<pid_t>(run->pid), 0) != 0; }));
    }
    rest::ResetProcessStateForTesting();
  }

  // The cloud's address as a bare host ("127.0.0.1:PORT").
  std::string Host() const { return cloud_.url().substr(std::string("https://").size()); }
  std::vector<std::string> Args(const std::string& name) const {
    return {"-c", kCode,
            "-t", Host(),
            "-F", "agentauth,aapm",
            "-n", name,
            "-a", name + ".corp.example",
            "-N", name + "-res"};
  }

  cloudsim::testing::CloudFixture cloud_;
  cloudsim::MfaService mfa_{*cloud_.server, *cloud_.tenant};
  cloudsim::VaultService vault_{*cloud_.tenant};
  cloudsim::DeviceService device_{*cloud_.tenant, *cloud_.server, mfa_, "/serveragent"};
};

TEST_F(WirrendTest, ACodeEnrollmentStartsTheServiceAndKeepsItsSecretsOutOfSight) {
  ASSERT_TRUE(settings::SetSetting("LogLevel", false, std::string("TRACE")).ok());
  ProgramResult r = RunTool(Bin("wirrend"), Args("pc1"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto machines = device_.Machines();
  ASSERT_EQ(machines.size(), 1u);
  const cloudsim::EnrolledMachine m = machines[0];

  // Every setting is JSON text; the address given as a bare host is stored as a URL.
  EXPECT_EQ(Stored("ServiceURI"), "\"" + cloud_.url() + "/\"");
  EXPECT_EQ(Stored("OauthClientID"), "\"pc1$@tenant\"");
  EXPECT_EQ(Stored("ResourceID"), "\"" + m.resource_id + "\"");
  EXPECT_EQ(Stored("FQDN"), "\"pc1.corp.example\"");
  EXPECT_EQ(Stored("FeatureAgentAuthEnabled"), "\"true\"");
  EXPECT_EQ(Stored("ProxyURL"), "<absent>");
  EXPECT_EQ(Stored("OauthSecret"), "<binary>");
  EXPECT_EQ(settings::GetSecureStringSetting("OauthSecret").value_or(""), m.client_secret);
  EXPECT_EQ(LogonSwitches(),
            (std::vector<std::string>{"dword:0", "dword:0", "dword:0", "dword:0"}));

  auto events = winsim::ReadEventLog("Application");
  ASSERT_TRUE(events.ok());
  int enrolled = 0;
  for (const auto& e : *events) {
    if (e.event_id != 1) continue;
    ++enrolled;
    ASSERT_FALSE(e.strings.empty());
    EXPECT_NE(e.strings.back().find("System pc1$@tenant is successfully enrolled."),
              std::string::npos)
        << e.strings.back();
  }
  EXPECT_EQ(enrolled, 1);

  // The service runs, as the local system account, with the stored credentials.
  EXPECT_TRUE(WaitFor([] {
    auto run = winsim::scm::CurrentRunState("ostrel");
    return run && run->state == SERVICE_RUNNING;
  }));
  auto client = AuthenticatedClient();
  EXPECT_TRUE(client.ok()) << client.error().text();

  // The code and the computer's secret are in no log (at TRACE), output or text setting.
  std::string logs;
  for (const auto& entry : std::filesystem::directory_iterator(LogFolder())) {
    logs += ReadWhole(entry.path());
  }
  EXPECT_NE(logs.find("TRACE"), std::string::npos);
  EXPECT_NE(logs.find("Attempting to join "), std::string::npos);
  for (const std::string& secret : {std::string(kCode), m.client_secret}) {
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
    for (const std::string& name : ValueNames()) {
      EXPECT_EQ(Stored(name).find(secret), std::string::npos) << name;
    }
  }
}

// A user's enrollment: the cloud sends the user to the tenant's pod, where the login completes
// and "EnrollV3" goes with the login's web session; the answer, piped in or typed at a
// terminal, reaches no log, output or setting.
constexpr char kAnswer[] = "answer-canary-3f90d7";

class WirrendUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_.SetVault(&vault_);
    cloudsim::MfaUser user;
    user.name = "admin@tenant";
    user.user_id = "u-admin";
    user.pod_fqdn = cloud_.pod_fqdn();
    user.challenges = {{cloudsim::MfaMechanism{"UP", "Password", "Password:", "Text", kAnswer}}};
    mfa_.AddUser(user);
    ASSERT_TRUE(settings::SetSetting("LogLevel", false, std::string("TRACE")).ok());
  }
  std::vector<std::string> Args() const {
    return {"-u", "admin@tenant", "-t", cloud_.url(),       "-F", "aapm",
            "-n", "pc3",          "-a", "pc3.corp.example", "-N", "pc3-res"};
  }
  // What the enrollment left, and that `shown` (what the user saw) holds no answer.
  void ExpectEnrolledAtThePod(const std::string& shown) {
    std::vector<std::string> cookies;
    for (const auto* server : {cloud_.server.get(), cloud_.pod.get()}) {
      for (const auto& r : server->Log()) {
        if (r.path != "/serveragent/EnrollV3") continue;
        EXPECT_EQ(r.listener, cloud_.pod_fqdn());
        cookies.push_back(r.Header("Cookie").value_or(""));
      }
    }
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_NE(cookies[0].find(std::string(cloudsim::kWebSessionCookie) + "="), std::string::npos);
    EXPECT_EQ(device_.Machines().size(), 1u);
    EXPECT_EQ(Stored("Owner"), "\"admin@tenant\"");
    EXPECT_EQ(agent_.Operations(), (std::vector<std::string>{"install", "start"}));

    std::string logs;
    for (const auto& entry : std::filesystem::directory_iterator(LogFolder())) {
      logs += ReadWhole(entry.path());
    }
    EXPECT_EQ(logs.find(kAnswer), std::string::npos);
    EXPECT_EQ(shown.find(kAnswer), std::string::npos) << shown;
    for (const std::string& name : ValueNames()) {
      EXPECT_EQ(Stored(name).find(kAnswer), std::string::npos) << name;
    }
  }

  static cloudsim::testing::FixtureOptions WithPod() {
    cloudsim::testing::FixtureOptions options;
    options.pod = true;
    return options;
  }

  cloudsim::testing::CloudFixture cloud_{WithPod()};
  cloudsim::MfaService mfa_{*cloud_.server, *cloud_.tenant};
  cloudsim::VaultService vault_{*cloud_.tenant};
  cloudsim::DeviceService device_{*cloud_.tenant, *cloud_.server, mfa_, "/serveragent"};
  winsim::testing::TempDir dir_;
  AgentDouble agent_{dir_.path() / "Marvalen"};
  const std::filesystem::path tool_ = CopyProgram("wirrend", dir_.path() / "Marvalen", "wirrend");
};

TEST_F(WirrendUserTest, APipedAnswer) {
  auto run = winsim::testing::RunningProgram::Start(tool_.string(), Args());
  ASSERT_TRUE(run.has_value());
  ASSERT_TRUE(run->Write(std::string(kAnswer) + "\n"));
  std::string out;
  while (auto line = run->ReadLine(std::chrono::seconds(20))) out += *line + "\n";
  ASSERT_EQ(run->Stop(), 0) << out;
  ExpectEnrolledAtThePod(out);
}

TEST_F(WirrendUserTest, AnAnswerTypedAtATerminalIsNotEchoed) {
  auto terminal = winsim::testing::Terminal::Start(tool_.string(), Args());
  ASSERT_TRUE(terminal.has_value());
  ASSERT_TRUE(terminal->WaitFor("Password: ", std::chrono::seconds(20))) << terminal->Output();
  terminal->Type(std::string(kAnswer) + "\r");
  ASSERT_EQ(terminal->Wait(std::chrono::seconds(20)), 0) << terminal->Output();
  ExpectEnrolledAtThePod(terminal->Output());
}

// The service start as the service program's exit statuses decide it, and the hook after it,
// with the service-program double beside a copy of the tool.
struct StartCase {
  std::string name = "";
  int install = 0, stop = 0, start = 0;  // the double's exit statuses
  bool program_missing = false;
  std::string hook = "";  // "cli.hook.wirrend"
  int status = 0;
  std::vector<std::string> operations = {};  // what the double was asked, in order
  std::vector<std::string> err = {};         // lines on standard error
  std::vector<std::string> log = {};         // lines in wirrend's log
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class ServiceStartTest : public WirrendTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(ServiceStartTest, TheServiceProgramsStatusesDecide) {
  const StartCase& c = GetParam();
  winsim::testing::TempDir dir;
  const std::filesystem::path folder = dir.path() / "Program Files" / "Marvalen";
  AgentDouble agent(folder);
  agent.Script("install", c.install);
  agent.Script("stop", c.stop);
  agent.Script("start", c.start);
  if (c.program_missing) std::filesystem::remove(agent.program());
  const std::filesystem::path tool = CopyProgram("wirrend", folder, "wirrend");
  if (!c.hook.empty()) {
    ASSERT_TRUE(settings::SetSetting("cli.hook.wirrend", false, c.hook).ok());
    // The wait before the hook, at its least.
    ASSERT_TRUE(
        settings::SetSetting("wirrend.agent.wait.time", false, std::chrono::nanoseconds(0)).ok());
  }
  const auto started = std::chrono::steady_clock::now();
  ProgramResult r = RunTool(tool.string(), Args("pc1"));
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  if (!c.hook.empty()) {
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  }
  EXPECT_EQ(agent.Operations(), c.operations);
  for (const auto& line : c.err) EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
  const std::string log = ReadWhole(LogFolder() / "wirrend.log");
  for (const auto& line : c.log) EXPECT_NE(log.find(line), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceStartTest,
    ::testing::Values(
        StartCase{.name = "Fresh", .operations = {"install", "start"}},
        StartCase{.name = "InstalledAlready",
                  .install = 1,
                  .operations = {"install", "stop", "start"},
                  .err = {"Agent is already installed.  Attempting to restart."}},
        // A stop that finds no service: the install failure was real.
        StartCase{.name = "InstallFailed",
                  .install = 1,
                  .stop = 13,
                  .operations = {"install", "stop", "start"},
                  .log = {"Starting the agent failed: exit status 1"}},
        StartCase{.name = "StartFailed",
                  .start = 1,
                  .status = 6,
                  .operations = {"install", "start"},
                  .err = {"Couldn't install the agent: exit status 1",
                          "You will need to install the agent manually.  Try...",
                          " -operation install && ", " -operation start"}},
        StartCase{.name = "ProgramMissing",
                  .program_missing = true,
                  .status = 6,
                  .err = {"Couldn't start the agent: "}},
        StartCase{.name = "Hook",
                  .hook = "C:\\hooks\\after.cmd",
                  .status = 159,
                  .operations = {"install", "start"},
                  .err = {"Error in executing post-enroll hook: Post-enroll path is not secure "
                          "and will not be run."}}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

}  // namespace
}  // namespace enroll
