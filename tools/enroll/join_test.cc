// The enrollment session in process against the stand-in cloud: the request, the settings
// stored from the reply (and what a malformed reply does), the warnings that decide exit 64,
// the permissions and features, and the post-enroll switches.
#include "tools/enroll/join.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/io/io.h"
#include "cloudsim/device.h"
#include "cloudsim/fixture/fixture.h"
#include "cloudsim/mfa.h"
#include "cloudsim/vault.h"
#include "core/utf.h"
#include "platform/logging/testing/log_capture.h"
#include "platform/win32.h"
#include "rest/cloudclient.h"
#include "settings/store.h"
#include "tools/enroll/platform.h"
#include "tools/enroll/testing/stored.h"

namespace enroll {
namespace {

using Json = nlohmann::json;
using cloudsim::testing::ReplyFault;

using testing::LogonSwitches;
using testing::Stored;

class JoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rest::ResetProcessStateForTesting();
    io::SetStreams(&out_, &err_);
    cloudsim::DeviceTenantState state;
    state.registration_codes = {"code-1"};
    state.resource_sets = {"web"};
    state.refused_resource_keys = {"color"};
    device_.Set(state);
    device_.SetVault(&vault_);
    vault_.AddRole("ops", "r-1");
    vault_.AddUser("bob@tenant", "u-bob");
    platform_.Init();
  }
  void TearDown() override {
    io::SetStreams(nullptr, nullptr);
    rest::ResetProcessStateForTesting();
  }
  void Script(const std::function<void(cloudsim::DeviceTenantState&)>& change) {
    cloudsim::DeviceTenantState state;
    state.registration_codes = {"code-1"};
    state.resource_sets = {"web"};
    state.refused_resource_keys = {"color"};
    state.machines = device_.Machines();  // the computers enrolled so far stay
    change(state);
    device_.Set(state);
  }

  EnrollParams Params() {
    EnrollParams p;
    p.company = "Marvalen";
    p.code = "code-1";
    p.features = "all";
    p.name = "pc1";
    p.hostAddr = "pc1.corp.example";
    p.resName = "pc1-res";
    p.tenant = cloud_.url() + "/";
    p.platformInstance = &platform_;
    return p;
  }
  cloudsim::EnrolledMachine Machine() {
    auto machines = device_.Machines();
    EXPECT_EQ(machines.size(), 1u);
    return machines.empty() ? cloudsim::EnrolledMachine{} : machines.back();
  }
  int Calls(const std::string& path) {
    int n = 0;
    for (const auto& r : cloud_.server->Log()) n += r.path == path;
    return n;
  }

  cloudsim::testing::CloudFixture cloud_;
  logging::testing::LogCapture log_{"wirrend.log", "TRACE"};
  cloudsim::MfaService mfa_{*cloud_.server, *cloud_.tenant};
  cloudsim::VaultService vault_{*cloud_.tenant};
  cloudsim::DeviceService device_{*cloud_.tenant, *cloud_.server, mfa_, "/serveragent"};
  windowsPlatformHandler platform_;
  std::ostringstream out_, err_;
};

TEST_F(JoinTest, ACodeEnrollmentStoresTheReplyAndSwitchesAgentAuthenticationOn) {
  ASSERT_TRUE(settings::SetSetting("ProxyURL", false, std::string("http://old-proxy:3128")).ok());
  EnrollParams p = Params();
  p.settings = {{"ResourceName", "from-setting"}, {"Shape", "round"}};
  p.policies = {{"Retries", "3"}};
  p.sets = {{{"Name", "web"}}};
  core::Result<bool> warned = join(p);
  ASSERT_TRUE(warned.ok()) << warned.error().text() << err_.str();
  EXPECT_FALSE(*warned);
  EXPECT_EQ(err_.str(), "");

  auto requests = device_.Requests("/RegisterV3");
  ASSERT_EQ(requests.size(), 1u);
  Json request = requests[0];
  EXPECT_EQ(request["EnrollmentCode"], "code-1");
  EXPECT_EQ(request["Name"], "pc1");
  EXPECT_EQ(request["FQDN"], "pc1.corp.example");
  EXPECT_EQ(request["ResourceName"], "pc1-res");
  EXPECT_EQ(request["Overwrite"], false);
  EXPECT_EQ(request["Owner"], "");
  EXPECT_EQ(request["Suffix"], "");
  EXPECT_EQ(request["OperatingSystem"], "Windows 10 Pro Version 2009 (Build 19045)");
  EXPECT_EQ(request["AgentResourceSettings"], (Json{{"ResourceName", "from-setting"},
                                                    {"ComputerClass", "Windows"},
                                                    {"SessionType", "Rdp"},
                                                    {"Shape", "round"}}));
  EXPECT_EQ(request["ResourcePolicy"], "{\"Retries\":\"3\"}");
  EXPECT_EQ(request["Sets"], (Json{{{"Name", "web"}}}));
  EXPECT_FALSE(request.contains("DeviceID"));

  const cloudsim::EnrolledMachine m = Machine();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"MachineName", "\"pc1-res\""},
      {"FQDN", "\"pc1.corp.example\""},
      {"ServiceURI", "\"" + cloud_.url() + "/\""},
      {"ProxyURL", "<absent>"},
      {"AccountName", "\"pc1$\""},
      {"OauthAppID", "\"" + m.app_id + "\""},
      {"OauthClientUuid", "\"" + m.uuid + "\""},
      {"ResourceID", "\"" + m.resource_id + "\""},
      {"ResourceName", "\"pc1-res\""},
      {"TenantId", "\"TENANT01\""},
      {"Owner", "\"admin@tenant\""},
      {"OwnerId", "\"u-admin\""},
      {"OwnerType", "\"User\""},
      {"OauthClientID", "\"pc1$@tenant\""},
      {"OauthSecret", "<binary>"},
      {"FeatureAgentAuthEnabled", "\"true\""},
      {"FeatureAAPMEnabled", "\"true\""},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(Stored(name), value) << name;
  EXPECT_EQ(settings::GetSecureStringSetting("OauthSecret").value_or(""), m.client_secret);
  EXPECT_EQ(device_.Requests("/enablefeaturesv2").at(0), (Json{{"Uuid", m.uuid},
                                                               {"Features", "all"},
                                                               {"AgentAuthRoles", ""},
                                                               {"AccountName", "pc1$"},
                                                               {"ResourceName", "pc1-res"}}));
  // With agent authentication on, the logon tile and remote desktop are switched on, the keys
  // made where they were missing.
  EXPECT_EQ(LogonSwitches(),
            (std::vector<std::string>{"dword:0", "dword:0", "dword:0", "dword:0"}));

  // The stored credentials are the computer's own: they get a token.
  auto client = AuthenticatedClient();
  ASSERT_TRUE(client.ok()) << client.error().text();
  std::string log = log_.Read();
  for (const char* line :
       {"Attempting to join ", "Enrolling to ", "Initial join successful.  Attempting to save",
        "Added resource to set [web]", "Attempting to connect to backend ...",
        "Connected to web server. Settings Permissions...",
        "Web session established!  Attempting to save features...", "Enabling features: all on ",
        "Feature enabled: Marvalen Agent Authentication",
        "Feature enabled: Application-to-Application Password Management",
        "Credential Provider is enabled for agentauth"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(log.find("code-1"), std::string::npos);
  EXPECT_EQ(log.find(m.client_secret), std::string::npos);
}

TEST_F(JoinTest, WithoutAgentAuthenticationTheSwitchesStayAndNoFeatureMeansNoCall) {
  const std::vector<std::string> untouched = LogonSwitches();
  EnrollParams p = Params();
  p.features = "aapm";
  ASSERT_TRUE(join(p).ok()) << err_.str();
  EXPECT_EQ(Stored("FeatureAgentAuthEnabled"), "\"false\"");
  EXPECT_EQ(Stored("FeatureAAPMEnabled"), "\"true\"");
  EXPECT_EQ(LogonSwitches(), untouched);

  p.force = true;
  p.features = "none";
  ASSERT_TRUE(settings::DeleteSetting("FeatureAAPMEnabled", false).ok());
  ASSERT_TRUE(settings::DeleteSetting("FeatureAgentAuthEnabled", false).ok());
  core::Result<bool> warned = join(p);
  ASSERT_TRUE(warned.ok()) << warned.error().text();
  EXPECT_FALSE(*warned);
  EXPECT_EQ(device_.Requests("/enablefeaturesv2").size(), 1u);
  EXPECT_EQ(Stored("FeatureAgentAuthEnabled"), "<absent>");
  EXPECT_EQ(Stored("FeatureAAPMEnabled"), "<absent>");
  EXPECT_NE(log_.Read().find("Found no feature to save."), std::string::npos);
  EXPECT_EQ(LogonSwitches(), untouched);
}

TEST_F(JoinTest, TheWarningsThatCount) {
  struct Case {
    std::string name;
    std::function<void(cloudsim::DeviceTenantState&)> script;
    std::function<void(EnrollParams&)> params;
    bool warned;
    std::string err;
  };
  // The first case runs on a computer never enrolled, so nothing earlier stored these values.
  const std::vector<Case> cases = {
      {"identity values of the wrong kind are skipped",
       [](auto& s) {
         s.reply_overrides["Uuid"] = 5;
         s.reply_overrides["TenantId"] = "";
       },
       [](EnrollParams& p) { p.features = "none"; }, false, ""},
      {"an unknown set", [](auto&) {},
       [](EnrollParams& p) {
         p.sets = {{{"Name", "web"}}, {{"Name", "nope"}}};
       },
       true, "Warning: Failed to add resource to set [nope]\n"},
      {"a refused setting", [](auto&) {},
       [](EnrollParams& p) {
         p.settings = {{"Color", "blue"}};
       },
       true, "Warning: Failed to update setting [Color] with value [blue] on the resource\n"},
      {"a setting without Success",
       [](auto& s) {
         s.reply_overrides["ResourceUpdateResults"] = {{{"Parameter", "A"}, {"Value", "1"}}};
       },
       [](EnrollParams&) {}, true,
       "Warning: Failed to update setting [A] with value [1] on the resource\n"},
      {"a feature warning", [](auto& s) { s.feature_warnings = {"Agent auth needs a licence"}; },
       [](EnrollParams&) {}, true, "Warning: Agent auth needs a licence\n"},
      // Shapes that are printed but do not count.
      {"sets that are no list", [](auto& s) { s.reply_overrides["SetResults"] = "nope"; },
       [](EnrollParams&) {}, false, "Warning: Failed to add resource to set\n"},
      {"a set entry that is no object", [](auto& s) { s.reply_overrides["SetResults"] = {7}; },
       [](EnrollParams&) {}, false, "Warning: Failed to add resource to set\n"},
      {"settings that are no list", [](auto& s) { s.drop_reply_keys = {"ResourceUpdateResults"}; },
       [](EnrollParams&) {}, false, "Warning: Failed to set resource settings/policies.\n"},
      {"an unresolved principal", [](auto&) {},
       [](EnrollParams& p) {
         p.permissions = {{"nobody", "", "Unknown", "View"}};
       },
       false,
       "Warning: Failed to identify the user or role. Skip setting this permission (Name: "
       "[nobody] Type: [Unknown] Rights: [View])\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    err_.str("");
    Script(c.script);
    EnrollParams p = Params();
    p.force = true;
    c.params(p);
    core::Result<bool> warned = join(p);
    ASSERT_TRUE(warned.ok()) << warned.error().text();
    EXPECT_EQ(*warned, c.warned);
    EXPECT_EQ(err_.str(), c.err);
    if (&c == &cases.front()) {
      EXPECT_EQ(Stored("OauthClientUuid"), "<absent>");
      EXPECT_EQ(Stored("TenantId"), "<absent>");
    }
  }
  std::string log = log_.Read();
  EXPECT_NE(log.find("Details: Set nope not found"), std::string::npos);
  EXPECT_NE(log.find("Details: Parameter Color is not supported"), std::string::npos);
}

TEST_F(JoinTest, FailuresOfTheReplyAndOfTheCalls) {
  struct Case {
    std::string name;
    std::function<void(cloudsim::DeviceTenantState&)> script;
    std::function<void()> fault;
    std::string error;
    std::string service_uri;  // what "ServiceURI" holds afterwards
  };
  const std::string uri = "\"" + cloud_.url() + "/\"";
  const std::vector<Case> cases = {
      {"no secret", [](auto& s) { s.drop_reply_keys = {"AgentSecret"}; }, nullptr,
       "Couldn't find OAUTH secret in server response!", uri},
      {"no client id", [](auto& s) { s.drop_reply_keys = {"AgentName"}; }, nullptr,
       "Setting \"AgentName\" is not provided in the response!", uri},
      {"no owner", [](auto& s) { s.drop_reply_keys = {"Owner"}; }, nullptr,
       "Couldn't find Owner in server response", uri},
      {"an owner type number",
       [](auto& s) {
         s.reply_overrides["Owner"] = {{"Principal", "a"}, {"PrincipalId", "b"}, {"PType", 1}};
       },
       nullptr, "Couldn't find owner as server response Found number Expected string", uri},
      {"an owner without its id",
       [](auto& s) {
         s.reply_overrides["Owner"] = {{"Principal", "a"}, {"PType", "User"}};
       },
       nullptr, "Couldn't find owner as server response Found nothing Expected string", uri},
      {"a secret that is no text", [](auto& s) { s.reply_overrides["AgentSecret"] = 12345; },
       nullptr, "clientID and clientSecret CANNOT be empty string for Oauth client.", uri},
      {"a refused code", [](auto& s) { s.registration_codes.clear(); }, nullptr,
       "Enrollment failed: Invalid enrollment code", "<absent>"},
      {"an empty reply", [](auto&) {},
       [this] {
         cloud_.server->SetFault("/serveragent/RegisterV3",
                                 ReplyFault(R"({"success":true,"Result":{}})"));
       },
       "Got an empty response from the service", "<absent>"},
      {"a refused feature call", [](auto&) {},
       [this] {
         cloud_.server->SetFault("/serveragent/enablefeaturesv2",
                                 ReplyFault(R"({"success":false,"Message":"not licensed"})"));
       },
       "Unable to enable feature: not licensed", uri},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script(c.script);
    if (c.fault) c.fault();
    (void)settings::DeleteSetting("ServiceURI", false);
    EnrollParams p = Params();
    p.force = true;
    core::Result<bool> warned = join(p);
    ASSERT_FALSE(warned.ok());
    EXPECT_EQ(warned.error().text(), c.error);
    EXPECT_EQ(Stored("ServiceURI"), c.service_uri);
    cloud_.server->ClearFaults();
  }
}

TEST_F(JoinTest, PermissionsAreSetOneByOneAndTheirWarningsDoNotCount) {
  EnrollParams p = Params();
  p.features = "none";
  p.permissions = {{"ops", "", "Role", "View,Edit"},
                   {"bob@tenant", "", "Unknown", "AgentAuth"},
                   {"ghost", "", "User", "View"}};
  core::Result<bool> warned = join(p);
  ASSERT_TRUE(warned.ok()) << warned.error().text();
  EXPECT_FALSE(*warned);
  EXPECT_EQ(Calls("/ServerManage/SetResourcePermissions"), 2);
  EXPECT_EQ(vault_.ResourceGrants(Machine().resource_id), (Json{{{"Principal", "bob@tenant"},
                                                                 {"PrincipalId", "u-bob"},
                                                                 {"PType", "User"},
                                                                 {"Rights", "AgentAuth"}}}));
  EXPECT_EQ(err_.str(),
            "Warning: Failed to identify the user or role. Skip setting this permission (Name: "
            "[ghost] Type: [User] Rights: [View])\n");

  // A refused grant is a warning too.
  cloud_.server->SetFault("/ServerManage/SetResourcePermissions",
                          ReplyFault(R"({"success":false,"Message":"no right to grant"})"));
  err_.str("");
  p.force = true;
  p.permissions = {{"ops", "", "Role", "View"}};
  warned = join(p);
  ASSERT_TRUE(warned.ok()) << warned.error().text();
  EXPECT_FALSE(*warned);
  EXPECT_EQ(err_.str(),
            "Warning: Failed to set resource permission (Name: [ops] Type: [Role] Rights: "
            "[View])\n");
  EXPECT_NE(log_.Read().find("Details: no right to grant"), std::string::npos);
}

TEST_F(JoinTest, AFeatureTheCloudDidNotUpdateIsOff) {
  Script([](auto& s) { s.failed_features = {"aapm"}; });
  EnrollParams p = Params();
  ASSERT_TRUE(join(p).ok()) << err_.str();
  EXPECT_EQ(Stored("FeatureAAPMEnabled"), "\"false\"");
  EXPECT_EQ(Stored("FeatureAgentAuthEnabled"), "\"true\"");
  EXPECT_NE(
      log_.Read().find("Feature failed to enable: Application-to-Application Password Management"),
      std::string::npos);

  // Enabled but not updated: off.
  Script([](auto& s) {
    s.features = {{"FeatureAgentAuth", {{"Enabled", true}, {"Update", false}}},
                  {"FeatureAAPM", {{"Enabled", true}, {"Update", true}}}};
  });
  p.force = true;
  ASSERT_TRUE(join(p).ok()) << err_.str();
  EXPECT_EQ(Stored("FeatureAgentAuthEnabled"), "\"false\"");
  EXPECT_EQ(Stored("FeatureAAPMEnabled"), "\"true\"");
}

TEST_F(JoinTest, ANameEnrolledAlreadyNeedsForce) {
  EnrollParams p = Params();
  ASSERT_TRUE(join(p).ok());
  const std::string first_secret = Machine().client_secret;
  core::Result<bool> again = join(p);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "Enrollment failed: System pc1 is already enrolled");
  p.force = true;
  ASSERT_TRUE(join(p).ok());
  EXPECT_NE(Machine().client_secret, first_secret);
  EXPECT_EQ(settings::GetSecureStringSetting("OauthSecret").value_or(""), Machine().client_secret);
}

TEST_F(JoinTest, AProxyGivenIsStoredAndUsed) {
  EnrollParams p = Params();
  p.proxy = "http://user:pw@127.0.0.1:9";
  core::Result<bool> warned = join(p);
  // Nothing listens at the proxy: the first request fails, after "ProxyURL" was deleted.
  ASSERT_FALSE(warned.ok());
  EXPECT_EQ(Stored("ProxyURL"), "<absent>");
  EXPECT_EQ(warned.error().text().find("pw"), std::string::npos) << warned.error().text();
}

}  // namespace
}  // namespace enroll
