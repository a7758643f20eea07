#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cloudsim/fixture/fixture.h"
#include "cloudsim/mfa.h"
#include "platform/logging/logging.h"
#include "platform/logging/testing/log_capture.h"
#include "rest/cloudclient.h"
#include "rest/mfa_records.h"

namespace rest {
namespace {

using cloudsim::MfaMechanism;
using cloudsim::MfaUser;
using Json = nlohmann::json;

constexpr char kAdvancePath[] = "/security/advanceauthentication";

cloudsim::Fault ReplyFault(int status, const std::string& body, int times = -1) {
  cloudsim::Fault f;
  f.reply = cloudsim::Reply{status, body, "application/json", {}};
  f.times = times;
  return f;
}

MfaUser Alice() {
  MfaUser u;
  u.name = "alice@tenant";
  u.display_name = "Alice A";
  u.user_id = "u-alice";
  u.email = "alice@example.test";
  MfaMechanism up{"UP", "Password", "Password:", "Text", "canary-answer-7", 0, false};
  MfaMechanism push{"PF", "Mobile push", "Approve on your phone", "StartOob", "", 2, false};
  MfaMechanism sms{"SMS", "Text message", "Enter the code", "StartTextOob", "123456", 0, false};
  u.challenges = {{up}, {push, sms}};
  u.reset_message = "Check your mail for a reset link";
  return u;
}

class MfaOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProcessStateForTesting();
    mfa_ = std::make_unique<cloudsim::MfaService>(*cloud_.server, *cloud_.tenant);
    mfa_->AddUser(Alice());
    client_ = Anonymous(cloud_.url());
  }
  void TearDown() override { ResetProcessStateForTesting(); }
  std::string Log() { return log_.Read(); }
  // The computer's own client, which the on-demand challenge needs.
  std::shared_ptr<CloudClient> Confidential() {
    cloud_.WriteClientSettings();
    auto config = std::make_shared<CloudClientConfig>();
    config->SrcHeader = "ostrel";
    config->Scope = "ostrel";
    auto c = GetConfidentialClientCloudClient(config, std::nullopt);
    EXPECT_TRUE(c.ok()) << c.error().text();
    return c.ok() ? *c : nullptr;
  }
  std::shared_ptr<CloudClient> Anonymous(const std::string& service) {
    auto config = std::make_shared<CloudClientConfig>();
    config->Service = service;
    config->SrcHeader = "ostrel";
    auto c = GetAnonymousCloudClient(config);
    EXPECT_TRUE(c.ok()) << c.error().text();
    return c.ok() ? *c : nullptr;
  }
  // The body of the last request to `path`, as JSON.
  Json LastBody(const std::string& path) {
    Json out;
    for (const auto& r : cloud_.server->Log()) {
      if (r.path == path) out = Json::parse(r.body);
    }
    return out;
  }
  // Scripts one reply of the advance route.
  void NextAdvanceReply(int status, const std::string& body) {
    cloud_.server->SetFault(kAdvancePath, ReplyFault(status, body, 1));
  }

  cloudsim::testing::CloudFixture cloud_;
  logging::testing::LogCapture log_{"mfa_operations_test.log", "TRACE"};
  std::unique_ptr<cloudsim::MfaService> mfa_;
  std::shared_ptr<CloudClient> client_;
};

TEST_F(MfaOperationsTest, OnDemandRequestKeys) {
  struct Case {
    const char* what;
    std::optional<std::vector<std::string>> scopes;
    std::optional<TextMap> extra;
    ChallengeContext context;
    Json want;
  };
  const Json base = {{"User", "alice@tenant"}, {"PolicyModifier", "pm"}};
  auto with = [&](Json more) {
    Json j = base;
    j.update(more);
    return j;
  };
  const Case cases[] = {
      {"nothing optional", std::nullopt, std::nullopt, std::nullopt, base},
      {"empty scopes", std::vector<std::string>{}, std::nullopt, std::nullopt, base},
      {"scopes", std::vector<std::string>{"a", "b"}, std::nullopt, std::nullopt,
       with({{"ScopesRequest", {"a", "b"}}})},
      {"extra replaces User", std::nullopt, TextMap{{"User", "alice@tenant"}, {"Pay", "1"}},
       std::nullopt, with({{"Pay", "1"}})},
      {"empty context", std::nullopt, std::nullopt, std::optional<TextMap>(TextMap{}),
       with({{"context", Json::object()}})},
      {"context given without a map", std::nullopt, std::nullopt,
       std::make_optional(std::optional<TextMap>()), with({{"context", nullptr}})},
      {"context", std::nullopt, std::nullopt, std::optional<TextMap>(TextMap{{"k", "v"}}),
       with({{"context", {{"k", "v"}}}})},
  };
  auto machine = Confidential();
  ASSERT_NE(machine, nullptr);
  for (const Case& c : cases) {
    auto r = machine->StartOnDemandChallenge("alice@tenant", "pm", c.scopes, c.extra, c.context);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().text();
    ASSERT_TRUE(r->has_value()) << c.what;
    EXPECT_TRUE((*r)->success) << c.what;
    EXPECT_EQ((*r)->Result.Summary, kSummaryNewPackage) << c.what;
    EXPECT_EQ(LastBody("/security/ondemandchallenge"), c.want) << c.what;
  }
  // The extra argument's user wins over the argument.
  auto r = machine->StartOnDemandChallenge("mallory", "pm", std::nullopt,
                                           TextMap{{"User", "alice@tenant"}}, std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE((*r)->success);
  EXPECT_NE(Log().find("Auth on behalf of: mallory -> calling /security/ondemandchallenge"),
            std::string::npos);
  // Without the computer's token the cloud refuses to start a challenge on a user's behalf.
  EXPECT_FALSE(client_->StartOnDemandChallenge("alice@tenant", "pm", std::nullopt, std::nullopt,
                                               std::nullopt)
                   .ok());
}

TEST_F(MfaOperationsTest, StartAuthenticationSendsVersionAndReturnsRefusalsAsReplies) {
  auto r = client_->StartAuthentication("alice@tenant");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(LastBody("/security/startauthentication"),
            (Json{{"User", "alice@tenant"}, {"Version", "1.0"}}));
  const ChallengeResponse& p = (*r)->Result;
  EXPECT_EQ(p.Summary, kSummaryNewPackage);
  EXPECT_FALSE(p.SessionId.empty());
  ASSERT_EQ(p.Challenges.size(), 2u);
  EXPECT_EQ(p.Challenges[1].Mechanisms.at(1).AnswerType, kAnswerTypeStartTextOob);

  auto unknown = client_->StartAuthentication("nobody");
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE((*unknown)->success);
  EXPECT_EQ((*unknown)->Message, "Unknown user");

  std::string log = Log();
  EXPECT_NE(log.find("Auth on behalf of: nobody -> calling /security/startauthentication"),
            std::string::npos);
  EXPECT_NE(log.find("Raw reply :'{"), std::string::npos);

  cloud_.server->SetFault("/security/startauthentication", ReplyFault(200, "[1]"));
  auto bad = client_->StartAuthentication("alice@tenant");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().text().find("cannot unmarshal array"), std::string::npos);
  cloud_.server->SetFault("/security/startauthentication", ReplyFault(503, "busy"));
  auto down = client_->StartAuthentication("alice@tenant");
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().FindHttpStatus(), 503);
}

TEST_F(MfaOperationsTest, ScriptedConversationEndsInALoginWithTokenAndWebSession) {
  auto start = client_->StartAuthentication("alice@tenant");
  ASSERT_TRUE(start.ok() && start->has_value());
  const ChallengeResponse pkg = (*start)->Result;
  const std::string sid = pkg.SessionId;
  const std::string up = pkg.Challenges[0].Mechanisms[0].MechanismId;
  const std::string push = pkg.Challenges[1].Mechanisms[0].MechanismId;

  struct Step {
    std::string mech, action;
    std::optional<common::SecretStringData> answer;
    std::string summary;  // empty: the login
    bool answer_sent;
  };
  const Step steps[] = {
      {up, kActionAnswer, common::SecretStringData("canary-answer-7"), kSummaryStartNextChallenge,
       true},
      {push, kActionStartOob, std::nullopt, kSummaryOobPending, false},
      {push, kActionPoll, common::SecretStringData(""), kSummaryOobPending, false},
      {push, kActionPoll, std::nullopt, kSummaryOobPending, false},
      {push, kActionPoll, std::nullopt, "", false},
  };
  for (const Step& s : steps) {
    auto r = client_->AdvanceAuthentication(sid, s.mech, s.action, s.answer);
    ASSERT_TRUE(r.ok()) << s.action << ": " << r.error().text();
    EXPECT_FALSE(r->error.has_value()) << s.action;
    Json sent = LastBody(kAdvancePath);
    EXPECT_EQ(sent.contains("Answer"), s.answer_sent) << s.action;
    EXPECT_EQ(sent["SessionId"], sid);
    EXPECT_EQ(sent["MechanismId"], s.mech);
    EXPECT_EQ(sent["Action"], s.action);
    if (s.summary.empty()) {
      EXPECT_FALSE(r->challenge.has_value());
      ASSERT_TRUE(r->login.has_value());
      // Every field of the login reaches the caller.
      EXPECT_EQ(r->login->Summary, "LoginSuccess");
      EXPECT_EQ(r->login->DisplayName, "Alice A");
      EXPECT_EQ(r->login->EmailAddress, "alice@example.test");
      EXPECT_EQ(r->login->PodFqdn, "");
      EXPECT_EQ(r->login->User, "alice@tenant");
      EXPECT_EQ(r->login->UserDirectory, "CDS");
      EXPECT_EQ(r->login->UserId, "u-alice");
      EXPECT_EQ(r->login->SourceDsType, "CDS");
      EXPECT_EQ(r->login->UserToken.TokenType, "Bearer");
      EXPECT_EQ(r->login->UserToken.AccessToken, mfa_->UserTokens().at(0));
    } else {
      ASSERT_TRUE(r->challenge.has_value()) << s.action;
      EXPECT_FALSE(r->login.has_value());
      EXPECT_EQ(r->challenge->Result.Summary, s.summary) << s.action;
    }
  }
  // The web session the login set authenticates the client's later requests.
  ASSERT_TRUE(client_->StartAuthentication("alice@tenant").ok());
  auto last = cloud_.server->Log().back();
  EXPECT_NE(last.Header("Cookie").value_or("").find(std::string(cloudsim::kWebSessionCookie) + "=" +
                                                    mfa_->WebSessions().at(0)),
            std::string::npos);

  // Neither the answer nor the user's token reaches the log.
  std::string log = Log();
  EXPECT_EQ(log.find("canary-answer-7"), std::string::npos);
  EXPECT_EQ(log.find(mfa_->UserTokens().at(0)), std::string::npos);
  EXPECT_NE(log.find("AdvanceAuthentication: LoginSuccess response"), std::string::npos);
  EXPECT_NE(log.find("AdvanceAuthentication:  Other responses: Success: true. Summary: OobPending"),
            std::string::npos);
}

TEST_F(MfaOperationsTest, ForgotPasswordReportsTheClientMessageBesideTheChallenge) {
  auto start = client_->StartAuthentication("alice@tenant");
  ASSERT_TRUE(start.ok());
  const ChallengeResponse& pkg = (*start)->Result;
  auto r =
      client_->AdvanceAuthentication(pkg.SessionId, pkg.Challenges[0].Mechanisms[0].MechanismId,
                                     kActionForgotPassword, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_TRUE(r->challenge.has_value());
  EXPECT_EQ(r->challenge->Result.Summary, kSummaryNoncommitalSuccess);
  ASSERT_TRUE(r->error.has_value());
  EXPECT_EQ(r->error->text(), "Check your mail for a reset link");
  EXPECT_FALSE(r->login.has_value());
}

TEST_F(MfaOperationsTest, AdvanceReplyTable) {
  enum Want { kChallenge, kChallengeAndError, kError };
  struct Case {
    const char* what;
    int status;
    std::string body;
    Want want;
    std::string error;  // part of the error text
  };
  const Case cases[] = {
      {"refused login", 200, R"({"success":false,"Result":{"Summary":"LoginSuccess"}})", kChallenge,
       ""},
      {"login in other case", 200, R"({"success":true,"Result":{"Summary":"loginsuccess"}})",
       kChallenge, ""},
      {"failure", 200, R"({"success":false,"Message":"nope","Result":{"Summary":"Failure"}})",
       kChallenge, ""},
      {"empty answer", 200, R"({})", kChallenge, ""},
      {"login with a token that is not an object", 200,
       R"({"success":true,"Result":{"Summary":"LoginSuccess","UserToken":"tok"}})",
       kChallengeAndError, "cannot unmarshal string into field UserToken"},
      {"noncommital", 200,
       R"({"success":true,"Result":{"Summary":"NoncommitalSuccess","ClientMessage":"50%s done"}})",
       kChallengeAndError, "50%s done"},
      {"noncommital with a bad message", 200,
       R"({"success":true,"Result":{"Summary":"NoncommitalSuccess","ClientMessage":5}})", kError,
       "cannot unmarshal number"},
      {"not JSON", 200, "<html>", kError, "invalid JSON"},
      {"empty body", 200, "", kError, "unexpected end of JSON input"},
      {"status", 404, "gone", kError, "404"},
  };
  for (const Case& c : cases) {
    NextAdvanceReply(c.status, c.body);
    auto r = client_->AdvanceAuthentication("s", "m", kActionAnswer, common::SecretStringData("x"));
    if (c.want == kError) {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_NE(r.error().text().find(c.error), std::string::npos)
          << c.what << ": " << r.error().text();
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().text();
    EXPECT_TRUE(r->challenge.has_value()) << c.what;
    EXPECT_FALSE(r->login.has_value()) << c.what;
    EXPECT_EQ(r->error.has_value(), c.want == kChallengeAndError) << c.what;
    if (r->error) {
      EXPECT_NE(r->error->text().find(c.error), std::string::npos) << c.what;
    }
  }
}

TEST_F(MfaOperationsTest, TradeOtcForUsernameCarriesTheCodeForOneRequestOnly) {
  mfa_->AddOneTimeCode("otc-1", "alice@tenant", "Alice A");
  auto r = client_->TradeOtcForUsername("otc-1");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->UserName, "alice@tenant");
  EXPECT_EQ(r->DisplayName, "Alice A");
  auto sent = cloud_.server->Log().back();
  EXPECT_EQ(sent.path, "/usermgmt/getuserinfo");
  EXPECT_EQ(sent.body, "");
  EXPECT_EQ(sent.Header("OneTimePass").value_or(""), "otc-1");

  // Used once: the second trade is refused by the cloud.
  auto again = client_->TradeOtcForUsername("otc-1");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(),
            "Unable to call getuserinfo with OTC -> Invalid one-time passcode");

  struct Case {
    const char* what;
    cloudsim::Fault fault;
  };
  cloudsim::Fault dropped;
  dropped.close_in_body = true;
  const Case cases[] = {
      {"no display name", ReplyFault(200, R"({"success":true,"Result":{"Name":"a"}})")},
      {"name not a text",
       ReplyFault(200, R"({"success":true,"Result":{"Name":1,"DisplayName":"A"}})")},
      {"transport", dropped},
  };
  for (const Case& c : cases) {
    cloud_.server->SetFault("/usermgmt/getuserinfo", c.fault);
    auto failed = client_->TradeOtcForUsername("otc-2");
    EXPECT_FALSE(failed.ok()) << c.what;
    ASSERT_TRUE(client_->StartAuthentication("alice@tenant").ok()) << c.what;
    EXPECT_FALSE(cloud_.server->Log().back().Header("OneTimePass").has_value()) << c.what;
  }
}

TEST_F(MfaOperationsTest, APodRedirectLeadsToTheSecondServer) {
  cloudsim::Server pod(*cloud_.ca, "127.0.0.2");
  ASSERT_TRUE(pod.Start().ok());
  cloudsim::Tenant pod_tenant(pod, nullptr, nullptr);
  cloudsim::MfaService pod_mfa(pod, pod_tenant);
  pod_mfa.AddUser(Alice());
  MfaUser moved = Alice();
  moved.pod_fqdn = "127.0.0.2:" + std::to_string(pod.port());
  mfa_->AddUser(moved);

  auto first = client_->StartAuthentication("alice@tenant");
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE((*first)->success);
  EXPECT_EQ((*first)->Result.PodFqdn, moved.pod_fqdn);
  EXPECT_TRUE((*first)->Result.SessionId.empty());

  auto config = std::make_shared<CloudClientConfig>(*client_->GetCloudClientConfig());
  config->Service = (*first)->Result.PodFqdn;
  auto there = GetAnonymousCloudClient(config);
  ASSERT_TRUE(there.ok()) << there.error().text();
  auto second = (*there)->StartAuthentication("alice@tenant");
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_EQ((*second)->Result.Summary, kSummaryNewPackage);
  ASSERT_FALSE(pod.Log().empty());
  EXPECT_EQ(pod.Log().back().path, "/security/startauthentication");
  // The pod client goes first: its open connection would hold the pod server's stop.
  there->reset();
  pod.Stop();
}

}  // namespace
}  // namespace rest
