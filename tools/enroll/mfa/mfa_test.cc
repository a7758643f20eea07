// The multi-factor session against the stand-in cloud: what each summary means for the status
// and the state, how replies change the package, the requests on the wire, the password-change
// restart with a new package, and the redirect to the user's pod.
#include "tools/enroll/mfa/mfa.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloudsim/fixture/fixture.h"
#include "cloudsim/mfa.h"
#include "platform/logging/testing/log_capture.h"
#include "rest/cloudclient.h"
#include "rest/mfa_records.h"

namespace mfa {
namespace {

using cloudsim::MfaMechanism;
using cloudsim::MfaUser;
using Json = nlohmann::json;

constexpr char kCanary[] = "canary-answer-5e2b";
constexpr char kAdvance[] = "/security/advanceauthentication";

MfaUser Admin() {
  MfaUser u;
  u.name = "admin@tenant";
  u.display_name = "Admin";
  MfaMechanism up{"UP", "Password", "Password:", "Text", kCanary, 0, false};
  MfaMechanism push{"PF", "Mobile push", "Approve on your phone", "StartOob", "", 2, false};
  MfaMechanism sms{"SMS", "Text message", "Enter the code", "StartTextOob", "123456", 0, false};
  u.challenges = {{up}, {push, sms}};
  return u;
}

common::SecretStringData Secret(const std::string& s) { return common::SecretStringData(s); }

class MfaSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rest::ResetProcessStateForTesting();
    service_.AddUser(Admin());
  }
  void TearDown() override { rest::ResetProcessStateForTesting(); }

  std::shared_ptr<rest::CloudClient> Anonymous() {
    auto config = std::make_shared<rest::CloudClientConfig>();
    config->Service = cloud_.url();
    config->SrcHeader = "maskelby";
    auto c = rest::GetAnonymousCloudClient(config);
    EXPECT_TRUE(c.ok());
    return c.ok() ? *c : nullptr;
  }
  // The "Action" of every advance request a server received.
  static std::vector<std::string> Actions(const cloudsim::Server& server) {
    std::vector<std::string> out;
    for (const auto& r : server.Log()) {
      if (r.path == kAdvance) out.push_back(Json::parse(r.body).value("Action", ""));
    }
    return out;
  }

  static cloudsim::testing::FixtureOptions WithPod() {
    cloudsim::testing::FixtureOptions options;
    options.pod = true;
    return options;
  }

  cloudsim::testing::CloudFixture cloud_{WithPod()};
  logging::testing::LogCapture log_{"mfa_test.log", "TRACE"};
  cloudsim::MfaService service_{*cloud_.server, *cloud_.tenant};
  CloudAuthMfa session_;
};

TEST_F(MfaSessionTest, AWholeSessionToLoginSuccess) {
  auto [package, st] = session_.StartCliMfa("admin@tenant", Anonymous());
  ASSERT_NE(package, nullptr);
  EXPECT_EQ(st.Status, CLOUD_AUTH_CONTINUE);
  EXPECT_FALSE(st.Error);
  EXPECT_EQ(session_.State(), MfaStateStarted);
  ASSERT_EQ(package->challenges.size(), 2u);
  EXPECT_EQ(package->tenantId, "TENANT1");
  EXPECT_FALSE(package->sessionId.empty());
  const std::string up = package->challenges[0][0].MechanismId;
  const std::string push = package->challenges[1][0].MechanismId;
  EXPECT_EQ(GetMechName(*package, up), "UP");
  EXPECT_EQ(GetMechName(*package, push), "UNKNOWN");  // not in the current challenge

  st = session_.AdvanceAuthentication(package.get(), up, MfaActionAnswer, Secret(kCanary));
  EXPECT_EQ(st.Status, CLOUD_AUTH_CONTINUE);
  EXPECT_EQ(package->challengeIdx, 1);
  EXPECT_EQ(package->userPasswd.ClearText(), kCanary);  // the "UP" answer is kept
  EXPECT_EQ(session_.State(), MfaStateAnswered);

  st = session_.AdvanceAuthentication(package.get(), push, MfaActionStartOOB, Secret(""));
  EXPECT_EQ(st.Status, CLOUD_AUTH_PENDING);
  st = session_.AdvanceAuthentication(package.get(), push, MfaActionPoll, Secret(""));
  EXPECT_EQ(st.Status, CLOUD_AUTH_PENDING);
  st = session_.AdvanceAuthentication(package.get(), push, MfaActionPoll, Secret(""));
  EXPECT_EQ(st.Status, CLOUD_AUTH_PENDING);
  st = session_.AdvanceAuthentication(package.get(), push, MfaActionPoll, Secret(""));
  EXPECT_EQ(st.Status, CLOUD_AUTH_SUCCESS);
  EXPECT_FALSE(st.Error);
  EXPECT_EQ(session_.State(), MfaStateAnswered);
  // Action 1 is "Poll" and 2 "StartOOB" here, whatever the logon pipe numbers them.
  EXPECT_EQ(Actions(*cloud_.server),
            (std::vector<std::string>{"Answer", "StartOOB", "Poll", "Poll", "Poll"}));
  // The login's web session now rides on the session's client.
  EXPECT_EQ(service_.WebSessions().size(), 1u);
  EXPECT_EQ(session_.GetMfaClient()->GetCloudClientConfig()->Service, cloud_.url());

  // Neither the answer nor the package's copy of it reaches the log, at any level.
  EXPECT_EQ(FormatValue(*package).find(kCanary), std::string::npos);
  EXPECT_NE(FormatValue(*package).find("userPasswd:******"), std::string::npos);
  std::string log = log_.Read();
  EXPECT_EQ(log.find(kCanary), std::string::npos);
  EXPECT_NE(log.find("Map summary:OobPending to status:3"), std::string::npos);
}

TEST_F(MfaSessionTest, NothingIsSentBeforeAStartOrForAnUnknownAction) {
  MfaPackage package;
  CloudAuthStatus st =
      session_.AdvanceAuthentication(&package, "mech-0-0", MfaActionAnswer, Secret("x"));
  EXPECT_EQ(st.Status, CLOUD_AUTH_FAILURE);
  EXPECT_EQ(st.Error->text(), "Invalid MFA state");
  st = session_.AdvanceAuthentication(nullptr, "mech-0-0", MfaActionAnswer, Secret("x"));
  EXPECT_EQ(st.Error->text(), "Invalid MFA authentication package");
  EXPECT_TRUE(cloud_.server->Log().empty());

  auto [started, first] = session_.StartCliMfa("admin@tenant", Anonymous());
  ASSERT_NE(started, nullptr);
  cloud_.server->ClearLog();
  st = session_.AdvanceAuthentication(started.get(), "mech-0-0", 7, Secret("x"));
  EXPECT_EQ(st.Error->text(), "Invalid answer");
  EXPECT_TRUE(cloud_.server->Log().empty());
  // A mechanism id the package does not hold is sent all the same.
  st = session_.AdvanceAuthentication(started.get(), "mech-9-9", MfaActionAnswer, Secret("x"));
  EXPECT_EQ(Actions(*cloud_.server), std::vector<std::string>{"Answer"});
  EXPECT_EQ(st.Status, CLOUD_AUTH_FAILURE);
  EXPECT_NE(log_.Read().find("Mechanism ID (mech-9-9) not found in MFA authentication package."),
            std::string::npos);
}

TEST_F(MfaSessionTest, ARejectedAnswerEndsTheSession) {
  auto [package, st] = session_.StartCliMfa("admin@tenant", Anonymous());
  ASSERT_NE(package, nullptr);
  const std::string up = package->challenges[0][0].MechanismId;
  st = session_.AdvanceAuthentication(package.get(), up, MfaActionAnswer, Secret("wrong"));
  EXPECT_EQ(st.Status, CLOUD_AUTH_FAILURE);
  EXPECT_EQ(st.Error->text(), "Authentication (login or challenge) has failed.");
  EXPECT_EQ(session_.State(), MfaStateNotStarted);
  EXPECT_TRUE(package->userPasswd.ClearText().empty());
  size_t sent = cloud_.server->Log().size();
  st = session_.AdvanceAuthentication(package.get(), up, MfaActionAnswer, Secret(kCanary));
  EXPECT_EQ(st.Error->text(), "Invalid MFA state");
  EXPECT_EQ(cloud_.server->Log().size(), sent);
}

TEST_F(MfaSessionTest, SummariesOfRepliesTheClientDoesNotExpect) {
  struct Case {
    std::string reply;
    authStatus status;
    std::string error;
    MfaState state;
  };
  const Case cases[] = {
      {R"({"success":true,"Result":{"Summary":"ExpiredPassword"},"Message":"expired"})",
       CLOUD_AUTH_FAILURE, "expired", MfaStateAnswered},
      {R"({"success":false,"Result":{"Summary":"Undefined"},"Message":"odd"})", CLOUD_AUTH_FAILURE,
       "odd", MfaStateNotStarted},
      {R"({"success":true,"Result":{"Summary":""},"Message":"m"})", CLOUD_AUTH_FAILURE,
       "MFA Summary cannot be empty", MfaStateAnswered},
      {R"({"success":true,"Result":{"Summary":"QuickValidateFailure"},"Message":""})",
       CLOUD_AUTH_FAILURE, "", MfaStateAnswered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    CloudAuthMfa session;
    auto [package, st] = session.StartCliMfa("admin@tenant", Anonymous());
    ASSERT_NE(package, nullptr);
    cloud_.server->SetFault(kAdvance, cloudsim::testing::ReplyFault(c.reply));
    st = session.AdvanceAuthentication(package.get(), "mech-0-0", MfaActionAnswer, Secret("a"));
    EXPECT_EQ(st.Status, c.status);
    ASSERT_TRUE(st.Error);
    EXPECT_EQ(st.Error->text(), c.error);
    EXPECT_EQ(session.State(), c.state);
    EXPECT_EQ(package->challengeIdx, 0);
  }
}

TEST(UpdateFromAuthResult, WhatEachSummaryChanges) {
  MfaPackage package;
  EXPECT_EQ(UpdateFromAuthResult(&package, nullptr).error().text(),
            "Mfa AuthResult is not available");
  rest::ChallengeResponseResult reply;
  reply.success = true;
  reply.Result.Summary = "NewPackage";
  reply.Result.SessionId = "s-1";
  reply.Result.TenantId = "T1";
  rest::ChallengeMechanism m{"Text", "UP", "Password:", "Password", "m-1", ""};
  reply.Result.Challenges = {rest::Challenge{{m}}, rest::Challenge{{m, m}}};
  reply.Result.ClientHints = Json{{"ChallengeForPasswordReset", true}};
  reply.Result.ClientMessage = "Your password expires soon";
  ASSERT_EQ(*UpdateFromAuthResult(&package, &reply), "NewPackage");
  EXPECT_EQ(package.sessionId, "s-1");
  EXPECT_EQ(package.tenantId, "T1");
  EXPECT_EQ(package.challenges.size(), 2u);
  EXPECT_EQ(package.challenges[1].size(), 2u);
  EXPECT_TRUE(package.passwordReset);
  EXPECT_EQ(package.clientMsg, "Your password expires soon");

  rest::ChallengeResponseResult next;
  next.success = true;
  next.Result.Summary = "StartNextChallenge";
  ASSERT_EQ(*UpdateFromAuthResult(&package, &next), "StartNextChallenge");
  EXPECT_EQ(package.challengeIdx, 1);
  EXPECT_FALSE(package.passwordReset);  // every reply sets it afresh
  EXPECT_EQ(GetMechName(package, "m-1"), "UP");
  for (const char* summary : {"OobPending", "Failure", "ExpiredPassword", "LoginSuccess",
                              "NoncommitalSuccess", "Whatever"}) {
    next.Result.Summary = summary;
    ASSERT_EQ(*UpdateFromAuthResult(&package, &next), summary);
    EXPECT_EQ(package.challengeIdx, 1) << summary;
    EXPECT_EQ(package.sessionId, "s-1") << summary;
  }
  reply.Result.ClientHints = Json{{"ChallengeForPasswordReset", "yes"}};  // not a true/false
  ASSERT_TRUE(UpdateFromAuthResult(&package, &reply).ok());
  EXPECT_EQ(package.challengeIdx, 0);
  EXPECT_FALSE(package.passwordReset);
  package.challengeIdx = 5;
  EXPECT_EQ(GetMechName(package, "m-1"), "UNKNOWN");
}

TEST_F(MfaSessionTest, APasswordChangeRestartsWithANewPackage) {
  MfaUser user = Admin();
  user.name = "changed@tenant";
  user.challenges[0][0].noncommital = true;
  user.reset_message = "Password changed";
  service_.AddUser(user);
  cloud_.WriteClientSettings();
  // The on-demand start, with the computer's own client.
  auto [package, st] = session_.StartMfa("", "policy-1", "changed@tenant", "uuid-7");
  ASSERT_NE(package, nullptr) << st.Error->text();
  EXPECT_EQ(st.Status, CLOUD_AUTH_CONTINUE);
  EXPECT_EQ(package->policy, "policy-1");
  const std::string first_session = package->sessionId;
  st = session_.AdvanceAuthentication(package.get(), package->challenges[0][0].MechanismId,
                                      MfaActionAnswer, Secret(kCanary));
  EXPECT_EQ(st.Status, CLOUD_AUTH_CONTINUE);
  EXPECT_NE(package->sessionId, first_session);
  EXPECT_EQ(package->challengeIdx, 0);
  EXPECT_EQ(session_.State(), MfaStateStarted);
  std::vector<std::string> starts;
  for (const auto& r : cloud_.server->Log()) {
    if (r.path == "/security/ondemandchallenge") {
      starts.push_back(r.body);
      Json body = Json::parse(r.body);
      EXPECT_EQ(body["PolicyModifier"], "policy-1");
      EXPECT_FALSE(body.contains("context"));
      EXPECT_FALSE(body.contains("ScopesRequest"));
    }
  }
  EXPECT_EQ(starts.size(), 2u);
  // The password answer is then taken as usual.
  st = session_.AdvanceAuthentication(package.get(), package->challenges[0][0].MechanismId,
                                      MfaActionAnswer, Secret(kCanary));
  EXPECT_EQ(st.Status, CLOUD_AUTH_CONTINUE);
  EXPECT_EQ(package->challengeIdx, 1);

  // On an anonymous client the cloud refuses the on-demand restart.
  MfaUser again = user;
  again.name = "again@tenant";
  service_.AddUser(again);
  CloudAuthMfa anonymous;
  auto [p2, s2] = anonymous.StartCliMfa("again@tenant", Anonymous());
  ASSERT_NE(p2, nullptr);
  s2 = anonymous.AdvanceAuthentication(p2.get(), p2->challenges[0][0].MechanismId, MfaActionAnswer,
                                       Secret(kCanary));
  EXPECT_EQ(s2.Status, CLOUD_AUTH_FAILURE);

  EXPECT_EQ(session_.StartMfa("", "p", "not-a-upn", "u").second.Error->text(),
            "Username provided is not in UPN format");
}

TEST_F(MfaSessionTest, AStartFollowsTheRedirectToThePodAndNoFurtherThanFiveTimes) {
  MfaUser moved = Admin();
  moved.name = "moved@tenant";
  moved.pod_fqdn = cloud_.pod_fqdn();
  moved.pod_redirects = 4;  // with the first, five redirects
  service_.AddUser(moved);
  std::shared_ptr<rest::CloudClient> original = Anonymous();
  auto [package, st] = session_.StartCliMfa("moved@tenant", original);
  ASSERT_NE(package, nullptr) << st.Error->text();
  EXPECT_EQ(st.Status, CLOUD_AUTH_CONTINUE);
  std::shared_ptr<rest::CloudClient> client = session_.GetMfaClient();
  EXPECT_NE(client, original);
  EXPECT_EQ(client->GetCloudClientConfig()->Service, cloud_.pod_fqdn());
  EXPECT_EQ(original->GetCloudClientConfig()->Service, cloud_.url());
  st = session_.AdvanceAuthentication(package.get(), package->challenges[0][0].MechanismId,
                                      MfaActionAnswer, Secret(kCanary));
  EXPECT_EQ(st.Status, CLOUD_AUTH_CONTINUE);
  EXPECT_EQ(Actions(*cloud_.pod), std::vector<std::string>{"Answer"});
  EXPECT_TRUE(Actions(*cloud_.server).empty());
  size_t pod_starts = 0;
  for (const auto& r : cloud_.pod->Log()) pod_starts += r.path == "/security/startauthentication";
  EXPECT_EQ(pod_starts, 5u);

  moved.name = "far@tenant";
  moved.pod_redirects = 5;  // the sixth redirect
  service_.AddUser(moved);
  CloudAuthMfa far;
  auto [none, refused] = far.StartCliMfa("far@tenant", Anonymous());
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(refused.Status, CLOUD_AUTH_FAILURE);
  EXPECT_EQ(refused.Error->text(), "Authentication was redirected too many times");
}

TEST_F(MfaSessionTest, AStartTheCloudRefuses) {
  auto [package, st] = session_.StartCliMfa("nobody@tenant", Anonymous());
  EXPECT_EQ(package, nullptr);
  EXPECT_EQ(st.Status, CLOUD_AUTH_FAILURE);
  EXPECT_EQ(st.Error->text(), "Unknown user");
  EXPECT_EQ(session_.State(), MfaStateNotStarted);
}

}  // namespace
}  // namespace mfa
