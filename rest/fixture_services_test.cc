// A tenant described by a fixture file serves the client's multi-factor, vault and vesk calls.
#include <gtest/gtest.h>

#include <fstream>

#include "cloudsim/fixture/fixture.h"
#include "cloudsim/fixture_file.h"
#include "rest/cloudclient.h"
#include "rest/mfa_records.h"
#include "winsim/testing/temp_machine.h"

namespace rest {
namespace {

using Json = nlohmann::json;

const Json kFixture = {
    {"mfa_users",
     {{{"name", "alice@tenant"},
       {"display_name", "Alice"},
       {"challenges", {{{{"name", "UP"}, {"answer_type", "Text"}, {"answer", "pw"}}}}}}}},
    {"one_time_codes", {{{"code", "c-1"}, {"name", "alice@tenant"}, {"display_name", "Alice"}}}},
    {"directory", {{"resources", {{{"table", "Server"}, {"name", "web"}, {"id", "res-1"}}}}}},
    {"device",
     {{"bundle_base64", "AQIDBA=="}, {"vesk_bundles_base64", {{"alice@tenant", "BQY="}}}}},
};

class FixtureServicesTest : public ::testing::Test {
 protected:
  core::Result<cloudsim::RunningTenant> Start(const Json& fixture) {
    auto path = machine_.root() / "fixture.json";
    std::ofstream(path) << fixture.dump();
    return cloudsim::StartTenantFromFixture(path.string());
  }
  winsim::testing::TempMachine machine_;
};

TEST_F(FixtureServicesTest, ALoginFromTheFixtureFetchesTheBundle) {
  auto t = Start(kFixture);
  ASSERT_TRUE(t.ok()) << t.error().text();
  cloudsim::testing::TrustCertificate(*t->ca);
  auto config = std::make_shared<CloudClientConfig>();
  config->Service = t->server->BaseUrl();
  auto client = GetAnonymousCloudClient(config);
  ASSERT_TRUE(client.ok()) << client.error().text();
  auto start = (*client)->StartAuthentication("alice@tenant");
  ASSERT_TRUE(start.ok()) << start.error().text();
  const ChallengeResponse& pkg = (*start)->Result;
  ASSERT_EQ(pkg.Summary, kSummaryNewPackage);
  auto login = (*client)->AdvanceAuthentication(pkg.SessionId,
                                                pkg.Challenges.at(0).Mechanisms.at(0).MechanismId,
                                                kActionAnswer, common::SecretStringData("pw"));
  ASSERT_TRUE(login.ok() && login->login.has_value());
  auto names = (*client)->TradeOtcForUsername("c-1");
  ASSERT_TRUE(names.ok()) << names.error().text();
  EXPECT_EQ(names->DisplayName, "Alice");

  oauth::TokenResponse token{login->login->UserToken.AccessToken, login->login->UserToken.TokenType,
                             0, ""};
  auto user_client = GetCloudClientWithTokenAccess(config, token);
  ASSERT_TRUE(user_client.ok());
  auto bundle = (*user_client)->GetVeskCert("", "");
  ASSERT_TRUE(bundle.ok()) << bundle.error().text();
  EXPECT_EQ(*bundle, std::string("\x05\x06"));  // alice's own, not the default
  // The clients go first: their open connections would hold the server's stop.
  client.value().reset();
  user_client.value().reset();
  t->server->Stop();
}

TEST_F(FixtureServicesTest, MalformedServiceEntriesAreRefused) {
  for (const Json& bad : {
           Json{{"directory", {{"resources", {{{"table", "Users"}, {"name", "x"}, {"id", "1"}}}}}}},
           Json{{"agent", {{"prefix", "/other"}}}},
           Json{{"device", {{"bundle_base64", "***"}}}},
           Json{{"device", {{"vesk_bundles_base64", {{"alice@tenant", 1}}}}}},
           Json{{"device", {{"vesk_bundles_base64", {{"alice@tenant", "***"}}}}}},
           Json{{"mfa_users", {{{"display_name", "no name"}}}}},
       }) {
    EXPECT_FALSE(Start(bad).ok()) << bad.dump();
  }
}

}  // namespace
}  // namespace rest
