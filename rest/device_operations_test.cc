#include <gtest/gtest.h>

#include "cloudsim/device.h"
#include "cloudsim/fixture/fixture.h"
#include "cloudsim/mfa.h"
#include "platform/brand/brand.h"
#include "platform/logging/logging.h"
#include "platform/logging/testing/log_capture.h"
#include "rest/cloudclient.h"
#include "rest/mfa_records.h"
#include "settings/store.h"

namespace rest {
namespace {

using Json = nlohmann::json;

std::string Prefix() { return brand::COMPANY == "Quessard" ? "/talvenor" : "/serveragent"; }

using cloudsim::testing::ReplyFault;

// An enrollment request as the enrollment tool sends it.
Json EnrollmentRequest(const std::string& name, bool one_time_code = false) {
  Json request = {{"AgentVersion", "19.3-135"},
                  {"Suffix", ""},
                  {"OperatingSystem", "windows"},
                  {"ResourceName", name},
                  {"Name", name},
                  {"FQDN", name + ".example"},
                  {"Overwrite", false},
                  {"Owner", ""},
                  {"AgentResourceSettings",
                   {{"ResourceName", name}, {"ComputerClass", "Windows"}, {"SessionType", "Rdp"}}},
                  {"ResourcePolicy", "{}"},
                  {"Sets", Json::array()}};
  if (brand::COMPANY == "Quessard") {
    request["DeviceID"] = "DEV1";
    request["Assignee"] = "";
    request["AgentAuthRoles"] = "";
    if (one_time_code) request["CertificatePassword"] = "";
  }
  return request;
}

class DeviceOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProcessStateForTesting();
    cloud_.WriteClientSettings();
    // Pinning is the second brand's default and is tested on its own.
    ASSERT_TRUE(settings::SetSetting("EnableCertPinning", false, false).ok());
    mfa_ = std::make_unique<cloudsim::MfaService>(*cloud_.server, *cloud_.tenant);
    cloudsim::MfaUser alice;
    alice.name = "alice@tenant";
    alice.display_name = "Alice";
    alice.challenges = {{{"UP", "Password", "Password:", "Text", "pw", 0, false}},
                        {{"PF", "Push", "Approve", "StartOob", "", 2, false}}};
    mfa_->AddUser(alice);
    device_ =
        std::make_unique<cloudsim::DeviceService>(*cloud_.tenant, *cloud_.server, *mfa_, Prefix());
    cloudsim::DeviceTenantState state;
    state.enrollment_codes = {"a&b c=d"};
    state.features = {{"FeatureAAPM", {{"Enabled", true}, {"Update", true}}},
                      {"featureagentauth", {{"UpdateSuccessful", true}}},
                      {"Warnings", {"w1"}}};
    state.bundle = std::string("\x30\x82\x00\x01pkcs12\0bytes", 17);
    state.machines = {{"uuid-1", cloudsim::testing::kClientId, cloudsim::testing::kAppId}};
    device_->Set(state);
    auto config = std::make_shared<CloudClientConfig>();
    config->Service = cloud_.url();
    config->SrcHeader = "ostrel";
    config->Scope = "ostrel";
    auto c = GetConfidentialClientCloudClient(config, std::nullopt);
    ASSERT_TRUE(c.ok()) << c.error().text();
    machine_client_ = *c;
    auto a = GetAnonymousCloudClient(std::make_shared<CloudClientConfig>(*config));
    ASSERT_TRUE(a.ok()) << a.error().text();
    anonymous_ = *a;
  }
  void TearDown() override { ResetProcessStateForTesting(); }
  // Walks alice's package to the login on the anonymous client.
  SuccessfulChallengeLogin LogIn() {
    auto start = anonymous_->StartAuthentication("alice@tenant");
    EXPECT_TRUE(start.ok());
    const ChallengeResponse pkg = (*start)->Result;
    const std::string up = pkg.Challenges[0].Mechanisms[0].MechanismId;
    const std::string push = pkg.Challenges[1].Mechanisms[0].MechanismId;
    std::vector<std::string> summaries;
    auto step = [&](const std::string& mech, const char* action,
                    std::optional<common::SecretStringData> answer) {
      auto r = anonymous_->AdvanceAuthentication(pkg.SessionId, mech, action, answer);
      EXPECT_TRUE(r.ok());
      if (r.ok() && r->challenge) summaries.push_back(r->challenge->Result.Summary);
      return r.ok() && r->login ? *r->login : SuccessfulChallengeLogin{};
    };
    EXPECT_EQ(pkg.Summary, kSummaryNewPackage);
    step(up, kActionAnswer, common::SecretStringData("pw"));
    step(push, kActionStartOob, std::nullopt);
    step(push, kActionPoll, std::nullopt);
    step(push, kActionPoll, std::nullopt);
    SuccessfulChallengeLogin login = step(push, kActionPoll, std::nullopt);
    EXPECT_EQ(summaries, (std::vector<std::string>{kSummaryStartNextChallenge, kSummaryOobPending,
                                                   kSummaryOobPending, kSummaryOobPending}));
    return login;
  }

  cloudsim::testing::CloudFixture cloud_;
  logging::testing::LogCapture log_{"device_operations_test.log", "INFO"};
  std::unique_ptr<cloudsim::MfaService> mfa_;
  std::unique_ptr<cloudsim::DeviceService> device_;
  std::shared_ptr<CloudClient> machine_client_, anonymous_;
};

TEST_F(DeviceOperationsTest, ALoginsTokenFetchesVeskFactsAndItsSessionEnrolls) {
  // Before any login neither credential exists.
  EXPECT_FALSE(anonymous_->EnrollV3(EnrollmentRequest("pc")).ok());
  EXPECT_FALSE(anonymous_->GetVeskHostInfo().ok());

  SuccessfulChallengeLogin login = LogIn();
  ASSERT_EQ(login.UserToken.AccessToken, mfa_->UserTokens().at(0));
  oauth::TokenResponse token{login.UserToken.AccessToken, login.UserToken.TokenType, 0, ""};
  auto user_client = GetCloudClientWithTokenAccess(
      std::make_shared<CloudClientConfig>(*anonymous_->GetCloudClientConfig()), token);
  ASSERT_TRUE(user_client.ok()) << user_client.error().text();
  auto host = (*user_client)->GetVeskHostInfo();
  ASSERT_TRUE(host.ok()) << host.error().text();
  EXPECT_EQ(host->HostName, "vesk.tenant.example");
  EXPECT_EQ(host->Issuer, "CN=Tenant Vesk CA");
  auto bundle = (*user_client)->GetVeskCert("", "");
  ASSERT_TRUE(bundle.ok()) << bundle.error().text();
  EXPECT_EQ(*bundle, std::string("\x30\x82\x00\x01pkcs12\0bytes", 17));
  EXPECT_EQ(device_->Requests("/core/IssueVeskUserCert").back(), Json::object());
  ASSERT_TRUE((*user_client)->GetVeskCert("dev-1", "pass").ok());
  EXPECT_EQ(device_->Requests("/core/IssueVeskUserCert").back(),
            (Json{{"DeviceId", "dev-1"}, {"certPass", "pass"}}));

  // The anonymous client now carries the web session; another one does not.
  auto enrolled = anonymous_->EnrollV3(EnrollmentRequest("pc"));
  ASSERT_TRUE(enrolled.ok()) << enrolled.error().text();
  EXPECT_EQ((**enrolled)["AgentName"], "pc$@tenant");
  EXPECT_EQ((**enrolled)["Owner"]["Principal"], "alice@tenant");
  auto fresh = GetAnonymousCloudClient(
      std::make_shared<CloudClientConfig>(*anonymous_->GetCloudClientConfig()));
  ASSERT_TRUE(fresh.ok());
  auto refused = (*fresh)->EnrollV3(EnrollmentRequest("pc"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().FindHttpStatus(), 401);
}

TEST_F(DeviceOperationsTest, EnrollmentCallsAndFeatures) {
  auto v2 = anonymous_->EnrollV2(EnrollmentRequest("pc", true), "a&b c=d");
  ASSERT_TRUE(v2.ok()) << v2.error().text();
  EXPECT_EQ((**v2)["AccountName"], "pc$@tenant");
  EXPECT_TRUE((**v2)["AccountSecret"].is_string());
  auto reused = anonymous_->EnrollV2(EnrollmentRequest("pc2", true), "a&b c=d");
  ASSERT_FALSE(reused.ok());
  EXPECT_EQ(reused.error().text(), "Enrollment failed: Invalid one-time pass code");
  auto reg = anonymous_->RegisterV3(Json::object());
  ASSERT_FALSE(reg.ok());
  EXPECT_EQ(reg.error().text(), "Enrollment failed: Invalid request: missing \"AgentVersion\"");

  auto features = machine_client_->EnableFeaturesV2(Json{{"Uuid", (**v2)["Uuid"]},
                                                         {"Features", "aapm"},
                                                         {"AgentAuthRoles", ""},
                                                         {"AccountName", "pc$@tenant"},
                                                         {"ResourceName", "pc"}});
  ASSERT_TRUE(features.ok()) << features.error().text();
  if (brand::COMPANY == "Quessard") {
    EXPECT_FALSE(features->has_value());
  } else {
    ASSERT_TRUE(features->has_value());
    EXPECT_TRUE((*features)->FeatureAAPM.Enabled);
    EXPECT_TRUE((*features)->FeatureAAPM.Update);
    EXPECT_FALSE((*features)->FeatureAAPM.UpdateSuccessful);
    EXPECT_TRUE((*features)->FeatureAgentAuth.UpdateSuccessful);
    EXPECT_EQ((*features)->Warnings, std::vector<std::string>{"w1"});
  }
  cloud_.server->SetFault(Prefix() + "/enablefeaturesv2",
                          ReplyFault(R"({"success":false,"Message":"not licensed"})"));
  auto off = machine_client_->EnableFeaturesV2(Json{{"Uuid", "u"},
                                                    {"Features", "none"},
                                                    {"AgentAuthRoles", ""},
                                                    {"AccountName", ""},
                                                    {"ResourceName", ""}});
  ASSERT_FALSE(off.ok());
  EXPECT_EQ(off.error().text(), "Unable to enable feature: not licensed");

  ASSERT_TRUE(machine_client_->Unenroll("uuid-1", cloudsim::testing::kClientId, true).ok());
  EXPECT_EQ(
      device_->Requests("/Unenroll").back(),
      (Json{{"Uuid", "uuid-1"}, {"AccountName", cloudsim::testing::kClientId}, {"Delete", true}}));
  cloud_.server->SetFault(Prefix() + "/DisableFeatures",
                          ReplyFault(R"({"success":false,"Message":"busy"})"));
  auto disable = machine_client_->DisableFeatures("uuid-1", "machine$", "all");
  ASSERT_FALSE(disable.ok());
  EXPECT_EQ(disable.error().text(), "Unable to disable agentauth feature: busy");
}

TEST_F(DeviceOperationsTest, DeviceCallsAndTheirAnswers) {
  auto updated =
      machine_client_->UpdateDeviceInformation("dev-1", Json{{"DeviceID", "x"}, {"k", 1}});
  ASSERT_TRUE(updated.ok());
  EXPECT_TRUE(*updated);
  EXPECT_EQ(device_->Requests("/iosapprest/updatedevsettingsnocert").back(),
            (Json{{"DeviceID", "dev-1"}, {"k", 1}}));
  cloud_.server->SetFault("/iosapprest/updatedevsettingsnocert",
                          ReplyFault(R"({"Status":"true"})"));
  auto text_status = machine_client_->UpdateDeviceInformation("dev-1", Json::object());
  ASSERT_TRUE(text_status.ok());
  EXPECT_FALSE(*text_status);

  auto token = machine_client_->PreWinMdmEnroll("dev-1");
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(*token, "bst-1");
  for (const auto& [body, ok] :
       std::vector<std::pair<std::string, bool>>{{R"({"Status":false})", true},
                                                 {R"({"Status":"false"})", false},
                                                 {R"({"Status":true})", false},
                                                 {R"([true])", false}}) {
    cloud_.server->SetFault("/mobileEnroll/PreWinEnroll", ReplyFault(body));
    auto got = machine_client_->PreWinMdmEnroll("dev-1");
    EXPECT_EQ(got.ok(), ok) << body;
    if (got.ok()) {
      EXPECT_EQ(*got, "");
    }
  }

  auto url = machine_client_->GetOfflineOTP("");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(*url, "otpauth://totp/tenant?secret=ABC");
  EXPECT_EQ(device_->Requests("/mobile/GetOfflineOtp").back(), Json::object());
  ASSERT_TRUE(machine_client_->GetOfflineOTP("u-1").ok());
  EXPECT_EQ(device_->Requests("/mobile/GetOfflineOtp").back(),
            (Json{{"ImpersonateUserId", "u-1"}}));
  cloud_.server->SetFault("/mobile/GetOfflineOtp",
                          ReplyFault(R"({"success":false,"Message":"no key"})"));
  auto refused = machine_client_->GetOfflineOTP("");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "Failed to get offline OTP code no key");

  auto removed = machine_client_->RemoveMobileDevice("dev-1");
  ASSERT_TRUE(removed.ok());
  EXPECT_TRUE(*removed);
  auto info = machine_client_->UpdateInformation({{"AgentVersion", "19.3"}});
  ASSERT_TRUE(info.ok());
  EXPECT_EQ((**info)["UpdateSuccessful"], true);
  auto devices = machine_client_->GetUserMobileDevices();
  ASSERT_TRUE(devices.ok()) << devices.error().text();
  EXPECT_EQ((*devices)->Result["Results"][0]["Row"]["EnrollmentType"], "Agent");
  auto settings = machine_client_->ObtainDeviceSettings("dev-1");
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ((*settings)["Settings"]["a"], 1);
}

}  // namespace
}  // namespace rest
