#include "rest/mfa_records.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace rest {
namespace {

constexpr char kNewPackage[] = R"({
  "success": true, "Message": null, "Extra": {"a": 1},
  "Result": {
    "summary": "NewPackage", "SessionID": "s-1", "TenantId": "T1", "PodFqdn": "pod.example",
    "ClientHints": {"ChallengeForPasswordReset": true, "Count": 3},
    "ClientMessageType": null, "ClientMessage": "hello",
    "Challenges": [
      {"Mechanisms": [
        {"Name": "UP", "PromptSelectMech": "Password", "PromptMechChosen": "Enter password",
         "AnswerType": "Text", "MechanismId": "m-1", "PasswordComplexityHint": "8+",
         "Unknown": [1, 2]},
        {"Name": "SMS", "AnswerType": "StartTextOob", "MechanismId": "m-2"}]},
      {"mechanisms": [{"name": "EMAIL", "answertype": "StartOob", "mechanismid": "m-3"}]}
    ]
  }
})";

TEST(DecodeChallengeResponseResultTest, ReadsEveryFieldByTheTransportRules) {
  auto got = DecodeChallengeResponseResult(kNewPackage);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_TRUE(got->success);
  EXPECT_EQ(got->Message, "");
  const ChallengeResponse& r = got->Result;
  EXPECT_EQ(r.Summary, kSummaryNewPackage);
  EXPECT_EQ(r.SessionId, "s-1");
  EXPECT_EQ(r.TenantId, "T1");
  EXPECT_EQ(r.PodFqdn, "pod.example");
  EXPECT_EQ(r.ClientMessage, "hello");
  EXPECT_EQ(r.ClientHints["ChallengeForPasswordReset"], true);
  EXPECT_TRUE(r.ClientHints["Count"].is_number_float());
  ASSERT_EQ(r.Challenges.size(), 2u);
  ASSERT_EQ(r.Challenges[0].Mechanisms.size(), 2u);
  const ChallengeMechanism& up = r.Challenges[0].Mechanisms[0];
  EXPECT_EQ(up.Name, kMechanismPassword);
  EXPECT_EQ(up.PromptSelectMech, "Password");
  EXPECT_EQ(up.PromptMechChosen, "Enter password");
  EXPECT_EQ(up.AnswerType, kAnswerTypeText);
  EXPECT_EQ(up.MechanismId, "m-1");
  EXPECT_EQ(up.PasswordComplexityHint, "8+");
  EXPECT_EQ(r.Challenges[0].Mechanisms[1].AnswerType, kAnswerTypeStartTextOob);
  ASSERT_EQ(r.Challenges[1].Mechanisms.size(), 1u);
  EXPECT_EQ(r.Challenges[1].Mechanisms[0].Name, "EMAIL");
  EXPECT_EQ(r.Challenges[1].Mechanisms[0].MechanismId, "m-3");
}

TEST(DecodeChallengeResponseResultTest, WrongTypesFailAndNullsLeaveFieldsEmpty) {
  struct Case {
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {R"({"success":false,"Message":"denied","Result":null})", true},
      {R"({"success":true})", true},
      {R"({"Result":{"Challenges":null,"ClientHints":null,"Summary":null}})", true},
      {R"({"Result":{"Challenges":[null]}})", true},
      {R"(null)", true},
      {R"({"success":"true"})", false},
      {R"({"Message":1})", false},
      {R"({"Result":"NewPackage"})", false},
      {R"({"Result":[]})", false},
      {R"({"Result":{"Summary":1}})", false},
      {R"({"Result":{"Challenges":{}}})", false},
      {R"({"Result":{"Challenges":["UP"]}})", false},
      {R"({"Result":{"Challenges":[{"Mechanisms":{}}]}})", false},
      {R"({"Result":{"Challenges":[{"Mechanisms":[{"Name":false}]}]}})", false},
      {R"({"Result":{"ClientHints":[]}})", false},
      {R"({"Result":{"ClientHints":"x"}})", false},
      {R"([])", false},
      {R"()", false},
      {R"({"success":true)", false},
  };
  for (const Case& c : cases) {
    auto got = DecodeChallengeResponseResult(c.body);
    EXPECT_EQ(got.ok(), c.ok) << c.body;
  }
  auto denied = DecodeChallengeResponseResult(cases[0].body);
  ASSERT_TRUE(denied.ok());
  EXPECT_FALSE(denied->success);
  EXPECT_EQ(denied->Message, "denied");
  EXPECT_EQ(denied->Result.Summary, "");
  EXPECT_TRUE(denied->Result.Challenges.empty());
}

TEST(DecodeSuccessfulChallengeLoginResultTest, ReadsTheLoginAndRefusesABadToken) {
  auto got = DecodeSuccessfulChallengeLoginResult(
      R"({"success":true,"Result":{"Summary":"LoginSuccess","DisplayName":"Alice A",)"
      R"("EmailAddress":"a@x","PodFqdn":"pod2","User":"alice@x","UserDirectory":"CDS",)"
      R"("UserId":"u-1","SourceDsType":"CDS","Auth":"ignored",)"
      R"("UserToken":{"TokenType":"Bearer","AccessToken":"tok"}}})");
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_TRUE(got->Success);
  const SuccessfulChallengeLoginDetail& d = got->Result;
  EXPECT_EQ(d.Summary, "LoginSuccess");
  EXPECT_EQ(d.DisplayName, "Alice A");
  EXPECT_EQ(d.EmailAddress, "a@x");
  EXPECT_EQ(d.PodFqdn, "pod2");
  EXPECT_EQ(d.User, "alice@x");
  EXPECT_EQ(d.UserDirectory, "CDS");
  EXPECT_EQ(d.UserId, "u-1");
  EXPECT_EQ(d.SourceDsType, "CDS");
  EXPECT_EQ(d.UserToken.TokenType, "Bearer");
  EXPECT_EQ(d.UserToken.AccessToken, "tok");

  for (const char* bad :
       {R"({"Result":{"Summary":"LoginSuccess","UserToken":"tok"}})",
        R"({"Result":{"UserToken":{"AccessToken":7}}})", R"({"Result":{"UserId":{}}})"}) {
    EXPECT_FALSE(DecodeSuccessfulChallengeLoginResult(bad).ok()) << bad;
    // The same body is a readable challenge reply.
    EXPECT_TRUE(DecodeChallengeResponseResult(bad).ok()) << bad;
  }
}

TEST(DecodeResetPasswordResultTest, ReadsTheClientMessage) {
  auto got = DecodeResetPasswordResult(
      R"({"success":true,"Result":{"Summary":"NoncommitalSuccess","ClientMessage":"Check mail"}})");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Result.Summary, kSummaryNoncommitalSuccess);
  EXPECT_EQ(got->Result.ClientMessage, "Check mail");
  EXPECT_FALSE(DecodeResetPasswordResult(R"({"Result":{"ClientMessage":["x"]}})").ok());
}

TEST(OfflineChallengeTest, OnePackageOfOneMechanismUnderAFreshSession) {
  struct Case {
    ChallengeResponseResult (*build)();
    std::string name, chosen;
  };
  const Case cases[] = {
      {GetOfflineOTPChallengeResult, "OfflineOTP", "Enter OTP Code"},
      {GetOfflinePasswordChallengeResult, "OfflinePassword", "Password"},
  };
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> sessions;
  for (const Case& c : cases) {
    ChallengeResponseResult a = c.build();
    ChallengeResponseResult b = c.build();
    for (const ChallengeResponseResult* r : {&a, &b}) {
      EXPECT_TRUE(r->success);
      EXPECT_EQ(r->Message, "");
      EXPECT_EQ(r->Result.Summary, "NewPackage");
      EXPECT_TRUE(std::regex_match(r->Result.SessionId, uuid)) << r->Result.SessionId;
      sessions.insert(r->Result.SessionId);
      EXPECT_EQ(r->Result.TenantId, "");
      EXPECT_EQ(r->Result.PodFqdn, "");
      EXPECT_EQ(r->Result.ClientMessageType, "");
      EXPECT_EQ(r->Result.ClientMessage, "");
      EXPECT_TRUE(r->Result.ClientHints.empty());
      ASSERT_EQ(r->Result.Challenges.size(), 1u);
      ASSERT_EQ(r->Result.Challenges[0].Mechanisms.size(), 1u);
      const ChallengeMechanism& m = r->Result.Challenges[0].Mechanisms[0];
      EXPECT_EQ(m.Name, c.name);
      EXPECT_EQ(m.PromptSelectMech, "Password");
      EXPECT_EQ(m.PromptMechChosen, c.chosen);
      EXPECT_EQ(m.AnswerType, "Text");
      EXPECT_EQ(m.MechanismId, c.name);
      EXPECT_EQ(m.PasswordComplexityHint, "");
    }
  }
  EXPECT_EQ(sessions.size(), 4u);
}

TEST(OfflineChallengeTest, FailsClosedWithoutRandomness) {
  rng::ByteSource broken = [](uint8_t* out, size_t n) -> core::Status {
    std::fill(out, out + n, 0);  // a source that fails must not leave usable bytes behind
    return core::Error("entropy source unavailable");
  };
  for (auto build : {static_cast<ChallengeResponseResult (*)(const rng::ByteSource&)>(
                         GetOfflineOTPChallengeResult),
                     static_cast<ChallengeResponseResult (*)(const rng::ByteSource&)>(
                         GetOfflinePasswordChallengeResult)}) {
    ChallengeResponseResult r = build(broken);
    EXPECT_FALSE(r.success);
    EXPECT_NE(r.Message.find("entropy source unavailable"), std::string::npos) << r.Message;
    EXPECT_EQ(r.Result.SessionId, "");
    EXPECT_EQ(r.Result.Summary, "");
    EXPECT_TRUE(r.Result.Challenges.empty());
  }
}

TEST(NewRandomUuidTest, SetsVersionAndVariantBits) {
  rng::ByteSource ones = [](uint8_t* out, size_t n) -> core::Status {
    std::fill(out, out + n, 0xFF);
    return core::Ok();
  };
  auto got = NewRandomUuid(ones);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "ffffffff-ffff-4fff-bfff-ffffffffffff");
  rng::ByteSource zeros = [](uint8_t* out, size_t n) -> core::Status {
    std::fill(out, out + n, 0);
    return core::Ok();
  };
  EXPECT_EQ(*NewRandomUuid(zeros), "00000000-0000-4000-8000-000000000000");
}

}  // namespace
}  // namespace rest
