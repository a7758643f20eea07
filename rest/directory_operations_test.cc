#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cloudsim/agent.h"
#include "cloudsim/fixture/fixture.h"
#include "cloudsim/vault.h"
#include "platform/brand/brand.h"
#include "platform/logging/logging.h"
#include "platform/logging/testing/log_capture.h"
#include "rest/cloudclient.h"
#include "rest/directory_query.h"
#include "settings/store.h"

namespace rest {
namespace {

using Json = nlohmann::json;

// The agent routes of this build's brand.
std::string Prefix() { return brand::COMPANY == "Quessard" ? "/talvenor" : "/serveragent"; }

using cloudsim::testing::ReplyFault;

class DirectoryOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProcessStateForTesting();
    cloud_.WriteClientSettings();
    // Pinning is the second brand's default and is tested on its own.
    ASSERT_TRUE(settings::SetSetting("EnableCertPinning", false, false).ok());
    vault_ = std::make_unique<cloudsim::VaultService>(*cloud_.tenant);
    vault_->AddUser("o'brien", "u-obrien", "Pat O'Brien", true, false);
    vault_->AddUser("obrien", "u-other", "Someone Else");
    agent_ = std::make_unique<cloudsim::AgentService>(*cloud_.tenant, Prefix());
    cloudsim::AgentUser alice;
    alice.name = "alice";
    alice.guid = "u-alice";
    alice.uid = 1001;
    alice.groups = Json::array({"g-1", "g-2"});
    alice.systems = {"alice"};
    alice.password_expired = true;
    alice.local_groups["res-1"] = {"Administrators", "Remote Desktop Users"};
    alice.password = "pw-canary";
    alice.password_exp_date = "2026-12-01T10:30:00.5+02:00";
    agent_->AddUser(alice);
    cloudsim::AgentGroup ops;
    ops.name = "ops";
    ops.guid = "g-1";
    ops.gid = 2001;
    ops.members = Json::array({"u-alice"});
    agent_->AddGroup(ops);
    auto config = std::make_shared<CloudClientConfig>();
    config->Service = cloud_.url();
    config->SrcHeader = "ostrel";
    config->Scope = "ostrel";
    auto c = GetConfidentialClientCloudClient(config, std::nullopt);
    ASSERT_TRUE(c.ok()) << c.error().text();
    client_ = *c;
  }
  void TearDown() override { ResetProcessStateForTesting(); }
  std::string LastPath() { return cloud_.server->Log().back().path; }

  cloudsim::testing::CloudFixture cloud_;
  logging::testing::LogCapture log_{"directory_operations_test.log", "TRACE"};
  std::unique_ptr<cloudsim::VaultService> vault_;
  std::unique_ptr<cloudsim::AgentService> agent_;
  std::shared_ptr<CloudClient> client_;
};

TEST_F(DirectoryOperationsTest, UserInfoFindsExactlyTheQuotedName) {
  auto info = client_->GetUserInfo("o'brien");
  ASSERT_TRUE(info.ok()) << info.error().text();
  ASSERT_TRUE(info->has_value());
  EXPECT_EQ((**info)["uuid"], "u-obrien");
  EXPECT_EQ((**info)["displayName"], "Pat O'Brien");
  EXPECT_EQ((**info)["enabled"], true);
  EXPECT_EQ((**info)["username"], "o'brien");

  auto none = client_->GetUserInfo("nobody' or '1'='1");
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_FALSE(none->has_value());

  for (const char* body : {R"({"success":true,"Result":{"Results":{}}})",
                           R"({"success":true,"Result":{"Results":["x"]}})",
                           R"({"success":true,"Result":{"Results":[{"Row":1}]}})"}) {
    cloud_.server->SetFault("/quendry/query", ReplyFault(body));
    EXPECT_FALSE(client_->GetUserInfo("o'brien").ok()) << body;
  }
  cloud_.server->SetFault("/quendry/query", ReplyFault(R"({"success":false,"Message":"busy"})"));
  auto refused = client_->GetUserInfo("o'brien");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "busy");
}

TEST_F(DirectoryOperationsTest, LookupsByNameAndNumberUnderTheBrandsPrefix) {
  struct Case {
    const char* what;
    std::function<core::Result<std::optional<JsonMap>>()> call;
    std::string path;
    std::string guid;  // empty: none
  };
  const Case cases[] = {
      {"user by name", [&] { return client_->GetUserByName("alice"); }, "/GetUserByName",
       "u-alice"},
      {"no user by name", [&] { return client_->GetUserByName("bob"); }, "/GetUserByName", ""},
      {"user by id", [&] { return client_->GetUserById(1001); }, "/GetUserById", "u-alice"},
      {"group by name", [&] { return client_->GetGroupByName("ops"); }, "/GetGroupByName", "g-1"},
      {"group by id", [&] { return client_->GetGroupById(2001); }, "/GetGroupById", "g-1"},
      {"no group by id", [&] { return client_->GetGroupById(7); }, "/GetGroupById", ""},
  };
  for (const Case& c : cases) {
    auto got = c.call();
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().text();
    EXPECT_EQ(LastPath(), Prefix() + c.path) << c.what;
    if (c.guid.empty()) {
      EXPECT_FALSE(got->has_value()) << c.what;
    } else {
      ASSERT_TRUE(got->has_value()) << c.what;
      EXPECT_EQ((**got)["Guid"], c.guid) << c.what;
    }
  }
  // Only a null or missing result is none: an empty object is a record with empty fields.
  const struct {
    const char* body;
    bool record;
  } replies[] = {
      {R"({"success":true,"Result":{}})", true},
      {R"({"success":true,"Result":null})", false},
      {R"({"success":true})", false},
  };
  for (const auto& r : replies) {
    for (const char* call :
         {"/GetUserByName", "/GetUserById", "/GetGroupByName", "/GetGroupById"}) {
      cloud_.server->SetFault(Prefix() + call, ReplyFault(r.body));
    }
    for (const auto& got : {client_->GetUserByName("alice"), client_->GetUserById(1001),
                            client_->GetGroupByName("ops"), client_->GetGroupById(2001)}) {
      ASSERT_TRUE(got.ok()) << r.body << ": " << got.error().text();
      ASSERT_EQ(got->has_value(), r.record) << r.body;
      if (r.record) {
        EXPECT_TRUE((*got)->empty()) << r.body;
      }
    }
  }
  cloud_.server->SetFault(Prefix() + "/GetUserByName",
                          ReplyFault(R"({"success":false,"Message":"no such tenant"})"));
  auto refused = client_->GetUserByName("alice");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "no such tenant");
}

TEST_F(DirectoryOperationsTest, ListsAndTheirNullResults) {
  auto groups = client_->GetUserGroups("u-alice");
  ASSERT_TRUE(groups.ok()) << groups.error().text();
  ASSERT_TRUE(groups->has_value());
  EXPECT_EQ(**groups, Json::array({"g-1", "g-2"}));
  auto none = client_->GetUserGroups("u-none");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  auto members = client_->GetGroupMembers("g-1");
  ASSERT_TRUE(members.ok());
  EXPECT_EQ(**members, Json::array({"u-alice"}));
  cloud_.server->SetFault(Prefix() + "/GetGroupMembers",
                          ReplyFault(R"({"success":true,"Result":{"a":1}})"));
  EXPECT_FALSE(client_->GetGroupMembers("g-1").ok());
}

TEST_F(DirectoryOperationsTest, LogonPermissionAndLocalGroups) {
  struct Case {
    std::string system, uuid;
    bool ignore_expired, permitted;
  };
  const Case cases[] = {
      {"alice", "u-alice", true, true},
      {"alice", "u-alice", false, false},  // the password has expired
      {"other", "u-alice", true, false},
      {"alice", "u-none", true, false},
  };
  for (const Case& c : cases) {
    auto got = client_->CheckAgentAuthPermission(c.system, c.uuid, c.ignore_expired);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(*got, c.permitted) << c.system << " " << c.uuid << " " << c.ignore_expired;
    EXPECT_EQ(LastPath(), Prefix() + "/verifyusercanlogin");
  }
  auto verify = client_->VerifyUserCanLogin("alice", "u-alice");
  ASSERT_FALSE(verify.ok());
  EXPECT_EQ(verify.error().text(), "Password expired");
  EXPECT_EQ(LastPath(), Prefix() + "/VerifyUserCanLogin");

  ASSERT_TRUE(settings::SetSetting("ResourceID", false, std::string("res-1")).ok());
  auto local = client_->GetUsersLocalGroups("alice");
  ASSERT_TRUE(local.ok()) << local.error().text();
  EXPECT_EQ(*local, (std::vector<std::string>{"Administrators", "Remote Desktop Users"}));
  auto unknown = client_->GetUsersLocalGroups("bob");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().text(), "Unknown user");
  for (const char* body : {R"({"success":true,"Result":{}})",
                           R"({"success":true,"Result":{"Groups":"Administrators"}})",
                           R"({"success":true,"Result":{"Groups":["a",1]}})"}) {
    cloud_.server->SetFault(Prefix() + "/GetEffectiveLocalGroups", ReplyFault(body));
    EXPECT_FALSE(client_->GetUsersLocalGroups("alice").ok()) << body;
  }
}

TEST_F(DirectoryOperationsTest, VerifyPasswordReadsExpiryAndKeepsThePasswordOutOfTheLog) {
  auto got = client_->VerifyPassword("u-alice", "pw-canary");
  ASSERT_TRUE(got.ok()) << got.error().text();
  ASSERT_TRUE(got->has_value());
  EXPECT_TRUE((*got)->IsPasswordExpired);
  using namespace std::chrono;
  EXPECT_EQ((*got)->PasswordExpDate,
            sys_days(year(2026) / 12 / 1) + hours(8) + minutes(30) + milliseconds(500));
  EXPECT_EQ(LastPath(), Prefix() + "/VerifyPasswordV2");
  auto wrong = client_->VerifyPassword("u-alice", "nope");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().text(), "Invalid user name or password");
  for (const char* body :
       {R"({"success":true,"Result":{"PasswordExpDate":"2026-12-01 10:30:00"}})",
        R"({"success":true,"Result":{"PasswordExpDate":"2026-02-30T10:30:00Z"}})",
        R"({"success":true,"Result":{"IsPasswordExpired":"yes"}})",
        R"({"success":true,"Result":[]})"}) {
    cloud_.server->SetFault(Prefix() + "/VerifyPasswordV2", ReplyFault(body));
    EXPECT_FALSE(client_->VerifyPassword("u-alice", "pw-canary").ok()) << body;
  }
  std::string log = log_.Read();
  EXPECT_NE(log.find("call backend VerifyPasswordV2 for uuid u-alice"), std::string::npos);
  EXPECT_EQ(log.find("pw-canary"), std::string::npos);
}

}  // namespace
}  // namespace rest
