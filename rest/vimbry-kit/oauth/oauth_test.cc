#include "rest/vimbry-kit/oauth/oauth.h"

#include <gtest/gtest.h>

#include "cloudsim/fixture/fixture.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace oauth {
namespace {

using cloudsim::Fault;
using cloudsim::Reply;
using cloudsim::testing::CloudFixture;
using cloudsim::testing::kAppId;
using cloudsim::testing::kClientId;
using cloudsim::testing::kClientSecret;

Reply Status(int status, std::string body, std::string type = "application/json") {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(type);
  return r;
}

class OauthTest : public ::testing::Test {
 protected:
  OauthClient NewClient(const std::string& id = kClientId,
                        const std::string& secret = kClientSecret) {
    auto c = GetNewConfidentialClient(cloud_.url(), id, secret, nullptr);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
  CloudFixture cloud_;
};

TEST_F(OauthTest, ExchangesClientCredentialsForAToken) {
  cloud_.tenant->SetTokenLifetime(std::chrono::seconds(600));
  OauthClient c = NewClient();
  c.SourceHeader = "ostrel";
  auto r = c.ClientCredentials(kAppId, "ostrel extra");
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_TRUE(r->token.has_value());
  EXPECT_FALSE(r->failure.has_value());
  EXPECT_EQ(r->token->TokenType, "Bearer");
  EXPECT_EQ(r->token->ExpiresIn, 600);
  EXPECT_EQ(r->token->AccessToken, cloud_.tenant->IssuedTokens().at(0));

  auto log = cloud_.server->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, std::string("/oauth2/token/") + kAppId);
  EXPECT_EQ(log[0].body, "grant_type=client_credentials&scope=ostrel+extra");
  EXPECT_EQ(log[0].Header("Content-Type").value_or(""), "application/x-www-form-urlencoded");
  EXPECT_EQ(log[0].Header("X-MARVALEN-NATIVE-CLIENT").value_or(""), "Yes");
  EXPECT_EQ(log[0].Header("X-VRIL-SRC").value_or(""), "ostrel");
  EXPECT_FALSE(log[0].Header("X-TZOFF").has_value());
  // Base64 of the id and secret joined as they are ("$" and "@" not form-encoded first).
  EXPECT_EQ(log[0].Header("Authorization").value_or(""),
            "Basic bWFjaGluZSRAdGVuYW50OnMzY3JldC1jYW5hcnktNWYxZA==");
}

TEST_F(OauthTest, RepliesOfTheTokenEndpoint) {
  struct Case {
    const char* what;
    std::optional<Reply> reply;  // none: the tenant's own answer
    std::string id, secret;
    bool token;
    std::string failure_code, failure_description;  // a failure record
    std::string error;                              // an error, by a phrase
  };
  const Case cases[] = {
      {"no expiry given", Status(200, R"({"access_token":"t","token_type":"Bearer"})"), kClientId,
       kClientSecret, true},
      {"keys without regard to case", Status(200, R"({"ACCESS_TOKEN":"t","Expires_In":5})"),
       kClientId, kClientSecret, true},
      {"401 with a JSON reason",
       Status(401, R"({"error":"invalid_client","error_description":"bad"})"), kClientId,
       kClientSecret, false, "invalid_client", "bad"},
      {"502 with an HTML page", Status(502, "<html>Bad gateway</html>", "text/html"), kClientId,
       kClientSecret, false, "", "", "invalid JSON"},
      {"a null token", Status(200, "null"), kClientId, kClientSecret, false, "", "", "empty token"},
      {"expiry of the wrong type", Status(200, R"({"access_token":"t","expires_in":"5"})"),
       kClientId, kClientSecret, false, "", "", "cannot unmarshal string"},
      {"wrong secret", std::nullopt, kClientId, "wrong", false, "invalid_client",
       "client authentication failed"},
      {"no credentials", std::nullopt, "", "", false, "invalid_client",
       "client authentication failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud_.server->ClearFaults();
    cloud_.server->ClearLog();
    if (c.reply) {
      Fault f;
      f.reply = *c.reply;
      cloud_.server->SetFault(std::string("/oauth2/token/") + kAppId, f);
    }
    OauthClient client = NewClient(c.id, c.secret);
    auto r = client.ClientCredentials(kAppId, "ostrel");
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
      EXPECT_EQ(r.error().text().find(kClientSecret), std::string::npos);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->token.has_value(), c.token);
    EXPECT_NE(r->token.has_value(), r->failure.has_value());
    if (c.token) {
      EXPECT_EQ(r->token->AccessToken, "t");
      EXPECT_EQ(r->token->ExpiresIn, std::string(c.what) == "no expiry given" ? 0 : 5);
    } else {
      EXPECT_EQ(r->failure->Error, c.failure_code);
      EXPECT_EQ(r->failure->Description, c.failure_description);
      EXPECT_EQ(FormatValue(*r->failure),
                "&{" + c.failure_code + " " + c.failure_description + "}");
    }
    if (c.id.empty()) {
      ASSERT_EQ(cloud_.server->Log().size(), 1u);
      EXPECT_FALSE(cloud_.server->Log()[0].Header("Authorization").has_value());
    }
  }
}

TEST_F(OauthTest, AnApplicationIdStaysInItsPathSegment) {
  struct Case {
    std::string app_id;
    std::string path;  // empty: refused before anything is sent
  };
  const Case cases[] = {
      {"plain-app_1.x~", "/oauth2/token/plain-app_1.x~"},
      {"with blank", "/oauth2/token/with blank"},  // percent-encoded on the wire, decoded here
      {"a/b", ""},
      {"a?b=c", ""},
      {"a#b", ""},
      {"..", ""},
      {"x\r\ny", ""},
      {std::string("x\0y", 3), ""},
  };
  for (const auto& c : cases) {
    cloud_.server->ClearLog();
    OauthClient client = NewClient();
    auto r = client.ClientCredentials(c.app_id, "ostrel");
    auto log = cloud_.server->Log();
    if (c.path.empty()) {
      EXPECT_FALSE(r.ok()) << c.app_id;
      EXPECT_TRUE(log.empty()) << c.app_id;
    } else {
      ASSERT_EQ(log.size(), 1u) << c.app_id;
      EXPECT_EQ(log[0].path, c.path);
    }
  }
  auto escaped = EscapeAppID("with blank");
  ASSERT_TRUE(escaped.ok());
  EXPECT_EQ(*escaped, "with%20blank");
}

TEST(OauthFormTest, EntriesInNameOrderEscapedAsAQuery) {
  EXPECT_EQ(payloadFromMap({{"scope", "a b&c=d"}, {"grant_type", "client_credentials"}}),
            "grant_type=client_credentials&scope=a+b%26c%3Dd");
  EXPECT_EQ(payloadFromMap({{"scope", ""}, {"grant_type", "x"}}), "grant_type=x&scope=");
}

}  // namespace
}  // namespace oauth
