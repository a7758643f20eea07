#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cloudsim/fixture/fixture.h"
#include "cloudsim/vault.h"
#include "platform/logging/logging.h"
#include "platform/logging/testing/log_capture.h"
#include "rest/cloudclient.h"
#include "rest/kesmo/client/client.h"

namespace rest {
namespace {

using Json = nlohmann::json;

template <typename T>
core::Status StatusOf(const core::Result<T>& r) {
  if (r.ok()) return core::Ok();
  return r.error();
}

using cloudsim::testing::ReplyFault;

class VaultOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProcessStateForTesting();
    cloud_.WriteClientSettings();
    vault_ = std::make_unique<cloudsim::VaultService>(*cloud_.tenant);
    vault_->AddUser("alice", "u-alice");
    vault_->AddUser("o'brien", "u-obrien");
    vault_->AddUser("obrien", "u-other");
    vault_->AddUser("twin", "u-twin-1");
    vault_->AddUser("twin", "u-twin-2");
    vault_->AddUser("both", "u-both");
    vault_->AddRole("both", "r-both");
    vault_->AddRole("ops", "r-ops");
    vault_->AddResource("Server", "web'01", "res-web");
    vault_->AddResource("VaultDomain", "corp", "res-corp");
    auto config = std::make_shared<CloudClientConfig>();
    config->Service = cloud_.url();
    config->SrcHeader = "ostrel";
    config->Scope = "ostrel";
    auto c = GetConfidentialClientCloudClient(config, std::nullopt);
    ASSERT_TRUE(c.ok()) << c.error().text();
    client_ = *c;
  }
  void TearDown() override { ResetProcessStateForTesting(); }
  std::string Log() { return log_.Read(); }
  Json LastBody(const std::string& path) {
    Json out;
    for (const auto& r : cloud_.server->Log()) {
      if (r.path == path) out = Json::parse(r.body);
    }
    return out;
  }

  cloudsim::testing::CloudFixture cloud_;
  logging::testing::LogCapture log_{"vault_operations_test.log", "TRACE"};
  std::unique_ptr<cloudsim::VaultService> vault_;
  std::shared_ptr<CloudClient> client_;
};

TEST_F(VaultOperationsTest, LookupsEscapeNamesAndFindExactlyThatName) {
  struct Case {
    const char* what;
    std::function<core::Result<std::string>()> call;
    std::string id, error;
  };
  const Case cases[] = {
      {"user", [&] { return client_->GetCloudUserGuid("alice"); }, "u-alice", ""},
      {"user with a quote", [&] { return client_->GetCloudUserGuid("o'brien"); }, "u-obrien", ""},
      {"injection", [&] { return client_->GetCloudUserGuid("x' or SystemName='alice"); }, "",
       "User does not exist"},
      {"role", [&] { return client_->GetCloudRoleGuid("ops"); }, "r-ops", ""},
      {"no role", [&] { return client_->GetCloudRoleGuid("alice"); }, "", "Role does not exist"},
      {"two rows", [&] { return client_->GetCloudUserGuid("twin"); }, "u-twin-1", ""},
      {"resource with a quote", [&] { return client_->GetResourceUuid("web'01", "Server"); },
       "res-web", ""},
      {"resource in another table",
       [&] { return client_->GetResourceUuid("web'01", "VaultDomain"); }, "", "Resource not found"},
      {"table outside the set", [&] { return client_->GetResourceUuid("x", "Server; drop"); }, "",
       "Unknown resource table"},
      {"column outside the set", [&] { return client_->GetAccountUuid("res-web", "a", "Name"); },
       "", "Unknown account column"},
      {"no account", [&] { return client_->GetAccountUuid("res-web", "admin", "Host"); }, "",
       "Account does not exist"},
  };
  for (const Case& c : cases) {
    auto got = c.call();
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().text();
      EXPECT_EQ(*got, c.id) << c.what;
    } else {
      ASSERT_FALSE(got.ok()) << c.what;
      EXPECT_NE(got.error().text().find(c.error), std::string::npos)
          << c.what << ": " << got.error().text();
    }
  }
  auto scripts = vault_->Scripts();
  EXPECT_NE(std::find(scripts.begin(), scripts.end(),
                      "select InternalName from DsUsers where SystemName='o''brien'"),
            scripts.end());
  EXPECT_NE(std::find(scripts.begin(), scripts.end(), "select ID from Server where Name='web''01'"),
            scripts.end());
  EXPECT_NE(Log().find("More than one entry found (total 2).  Return the first one."),
            std::string::npos);
}

TEST_F(VaultOperationsTest, MalformedQueryRepliesAreUnexpected) {
  const char* bodies[] = {
      R"({"success":true,"Result":{"Results":[{"Row":{"ID":5}}]}})",
      R"({"success":true,"Result":{"Results":{}}})",
      R"({"success":true,"Result":{}})",
      R"({"success":true,"Result":{"Results":[{"Row":"x"}]}})",
      R"({"success":true,"Result":{"Results":[7]}})",
  };
  for (const char* body : bodies) {
    cloud_.server->SetFault("/quendry/query", ReplyFault(body));
    auto got = client_->GetCloudRoleGuid("ops");
    ASSERT_FALSE(got.ok()) << body;
    EXPECT_EQ(got.error().text(),
              "Failed to get result from quendry query reply: unexpected reply.");
  }
  cloud_.server->SetFault("/quendry/query",
                          ReplyFault(R"({"success":false,"Message":"query refused"})"));
  auto refused = client_->GetCloudUserGuid("alice");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "query refused");
}

TEST_F(VaultOperationsTest, OnlyAMissingRowIsTheMissingAccountSentinel) {
  auto missing = client_->GetAccountUuid("res-web", "admin", "Host");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(ErrAccountDoesNotExist));
  EXPECT_EQ(missing.error().text(), "Account does not exist");
  auto deleted = client_->DeleteAccount("res-web", "admin", "Host");
  ASSERT_FALSE(deleted.ok());
  EXPECT_TRUE(deleted.error().Is(ErrAccountDoesNotExist));

  // A lookup that the cloud could not answer says nothing about the account.
  const char* bodies[] = {
      R"({"success":false,"Message":"query service down"})",
      R"({"success":true,"Result":{}})",
  };
  for (const char* body : bodies) {
    cloud_.server->SetFault("/quendry/query", ReplyFault(body));
    auto got = client_->GetAccountUuid("res-web", "admin", "Host");
    ASSERT_FALSE(got.ok()) << body;
    EXPECT_FALSE(got.error().Is(ErrAccountDoesNotExist)) << body;
  }
  auto role = client_->GetCloudRoleGuid("nobody");
  ASSERT_FALSE(role.ok());
  EXPECT_FALSE(role.error().Is(ErrAccountDoesNotExist));
}

TEST_F(VaultOperationsTest, AddAndUpdateAccountKeyTable) {
  struct Case {
    const char* what;
    WrellTargetType type;
    std::optional<std::string> description;
    std::string managed, use_proxy, workflow;
    Json want;  // the keys beyond the fixed ones
  };
  const Case cases[] = {
      {"device", WrellThisDevice, std::nullopt, "", "", "", {{"DeviceID", "T1"}}},
      {"domain",
       WrellDomain,
       "",
       "true",
       "false",
       "disable",
       {{"Host", "T1"},
        {"Description", ""},
        {"IsManaged", true},
        {"UseWheel", false},
        {"WorkflowSent", true},
        {"WorkflowEnabled", false}}},
      {"database",
       WrellDatabase,
       "db",
       "TRUE",
       "yes",
       "default",
       {{"Host", "T1"},
        {"Description", "db"},
        {"WorkflowSent", true},
        {"WorkflowEnabled", nullptr}}},
      {"enable",
       WrellSystem,
       std::nullopt,
       "false",
       "true",
       "enable",
       {{"Host", "T1"},
        {"IsManaged", false},
        {"UseWheel", true},
        {"WorkflowSent", true},
        {"WorkflowEnabled", true},
        {"WorkflowApprover", R"({"Guid":"r-ops","Name":"ops","Type":"Role"})"}}},
      {"other workflow", WrellSystem, std::nullopt, "", "", "Enable", {{"Host", "T1"}}},
  };
  for (const Case& c : cases) {
    AccountSettings s;
    s.Name = "svc";
    s.Password = "not-sent";
    s.Approver = {"ops", "Role", "r-ops"};
    s.EnableWorkflow = c.workflow;
    s.Managed = c.managed;
    s.UseProxy = c.use_proxy;
    s.Description = c.description;
    s.Type = c.type;
    s.EncryptedPassword = common::SecretStringData("Pa55-canary");
    auto id = client_->AddAccount("T1", s);
    ASSERT_TRUE(id.ok()) << c.what << ": " << id.error().text();
    Json want_add = c.want;
    want_add.update({{"ComputerClass", "Windows"}, {"User", "svc"}, {"Password", "Pa55-canary"}});
    EXPECT_EQ(LastBody("/ServerManage/AddAccount"), want_add) << c.what;
    EXPECT_EQ(vault_->Account(*id)->password, "Pa55-canary");

    s.Name = "svc2";
    auto pvid = client_->UpdateAccount("T1", *id, s);
    ASSERT_TRUE(pvid.ok()) << c.what << ": " << pvid.error().text();
    EXPECT_EQ(*pvid, *id);
    Json want_update = c.want;
    want_update.update({{"ID", *id}, {"User", "svc2"}});
    EXPECT_EQ(LastBody("/ServerManage/UpdateAccount"), want_update) << c.what;
  }
  EXPECT_EQ(Log().find("Pa55-canary"), std::string::npos);

  size_t sent = cloud_.server->Log().size();
  for (const auto& secret :
       {std::optional<common::SecretStringData>(), std::optional<common::SecretStringData>("")}) {
    AccountSettings s;
    s.Name = "svc";
    s.Password = "ignored";
    s.EncryptedPassword = secret;
    auto refused = client_->AddAccount("T1", s);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "Password cannot be empty");
  }
  EXPECT_EQ(cloud_.server->Log().size(), sent);

  cloud_.server->SetFault("/ServerManage/UpdateAccount",
                          ReplyFault(R"({"success":true,"Result":{"PVID":12}})"));
  auto no_pvid = client_->UpdateAccount("T1", "acct-1", AccountSettings{});
  ASSERT_FALSE(no_pvid.ok());
  EXPECT_EQ(no_pvid.error().text(), "Cannot decode PVID result");
}

TEST_F(VaultOperationsTest, CheckOutRotateAndDeleteEndToEnd) {
  vault_->AddAccount(
      {"acct-9", "admin'x", "Host", "res-web", "first-canary", false, {}, Json::array()});
  auto id = client_->GetAccountUuid("res-web", "admin'x", "Host");
  ASSERT_TRUE(id.ok()) << id.error().text();
  EXPECT_EQ(*id, "acct-9");

  auto pw = client_->CheckoutPassword(*id, 60);
  ASSERT_TRUE(pw.ok()) << pw.error().text();
  EXPECT_EQ(pw->ClearText(), "first-canary");
  EXPECT_EQ(LastBody("/ServerManage/CheckoutPassword"), (Json{{"ID", "acct-9"}, {"Lifetime", 60}}));

  auto refused = client_->RotatePassword(*id, false);
  ASSERT_TRUE(refused.ok()) << refused.error().text();
  EXPECT_FALSE(refused->Success);
  EXPECT_EQ(refused->Reason, "The account is checked out");
  EXPECT_EQ(refused->JobId, "");

  auto rotated = client_->RotatePassword(*id, true);
  ASSERT_TRUE(rotated.ok()) << rotated.error().text();
  EXPECT_TRUE(rotated->Success);
  EXPECT_FALSE(rotated->JobId.empty());
  EXPECT_EQ(rotated->ReportUrl, "https://tenant.example/jobs/" + rotated->JobId);
  EXPECT_EQ(rotated->Reason, "");
  EXPECT_EQ(LastBody("/ServerManage/RotatePassword"),
            (Json{{"ID", "acct-9"}, {"ignorecheckouts", true}}));

  ASSERT_TRUE(client_->UpdateAccountPassword(*id, common::SecretStringData("second-canary")).ok());
  EXPECT_EQ(vault_->Account(*id)->password, "second-canary");
  auto unknown = client_->UpdateAccountPassword("acct-none", common::SecretStringData("x"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().text(),
            "Failed to update password.  Checks logs on Marvalen identity platform for details");

  std::vector<Permission> grants = {{"alice", "u-alice", "User", "View,Naked"},
                                    {"ops", "r-ops", "Role", "Owner"}};
  ASSERT_TRUE(client_->SetAccountPermissions(*id, grants).ok());
  EXPECT_EQ(vault_->Account(*id)->grants, (Json{{{"PType", "User"},
                                                 {"Principal", "alice"},
                                                 {"PrincipalId", "u-alice"},
                                                 {"Rights", "View,Naked"}},
                                                {{"PType", "Role"},
                                                 {"Principal", "ops"},
                                                 {"PrincipalId", "r-ops"},
                                                 {"Rights", "Owner"}}}));
  auto no_account = client_->SetAccountPermissions("acct-none", grants);
  ASSERT_FALSE(no_account.ok());
  EXPECT_EQ(no_account.error().text(), "Account not found");
  ASSERT_TRUE(client_->SetResourcePermissions("res-web", {grants[1]}).ok());
  EXPECT_EQ(vault_->ResourceGrants("res-web").size(), 1u);
  // The request's own keys are sorted; each grant keeps its fields in their order.
  std::map<std::string, std::string> bodies;
  for (const auto& r : cloud_.server->Log()) bodies[r.path] = r.body;
  EXPECT_EQ(bodies["/ServerManage/SetAccountPermissions"],
            R"({"Grants":[{"Principal":"alice","PrincipalId":"u-alice","PType":"User",)"
            R"("Rights":"View,Naked"},{"Principal":"ops","PrincipalId":"r-ops","PType":"Role",)"
            R"("Rights":"Owner"}],"PVID":"acct-none"})");  // the last one sent
  EXPECT_EQ(bodies["/ServerManage/SetResourcePermissions"],
            R"({"Grants":[{"Principal":"ops","PrincipalId":"r-ops","PType":"Role",)"
            R"("Rights":"Owner"}],"ID":"res-web"})");

  ASSERT_TRUE(client_->DeleteAccount("res-web", "admin'x", "Host").ok());
  EXPECT_FALSE(vault_->Account("acct-9").has_value());
  auto again = client_->DeleteAccount("res-web", "admin'x", "Host");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "Account does not exist");

  std::string log = Log();
  EXPECT_EQ(log.find("first-canary"), std::string::npos);
  EXPECT_EQ(log.find("second-canary"), std::string::npos);
  EXPECT_NE(log.find("Call backend CheckoutPassword for account acct-9"), std::string::npos);
}

TEST_F(VaultOperationsTest, ReplyTables) {
  struct Case {
    const char* what;
    std::string path, body;
    std::function<core::Status()> call;
    std::string error;  // empty: success
  };
  auto rotate = [&]() -> core::Status { return StatusOf(client_->RotatePassword("a", false)); };
  auto checkout = [&]() -> core::Status {
    auto pw = client_->CheckoutPassword("a", 1);
    if (pw.ok() && !pw->ClearText().empty()) return core::Error("a password");
    return StatusOf(pw);
  };
  const Case cases[] = {
      {"job id a number", "/ServerManage/RotatePassword",
       R"({"success":true,"Result":{"Success":true,"JobId":5}})", rotate,
       "Error in unmarshaling JobID column.  Expect string type, got number."},
      {"report url a list", "/ServerManage/RotatePassword",
       R"({"success":true,"Result":{"Success":true,"ReportUrl":[]}})", rotate,
       "Error in unmarshaling ReportUrl column.  Expect string type, got list."},
      {"reason an object", "/ServerManage/RotatePassword",
       R"({"success":true,"Result":{"Success":false,"Reason":{}}})", rotate,
       "Error in unmarshaling Reason column.  Expect string type, got object."},
      {"reason null", "/ServerManage/RotatePassword",
       R"({"success":true,"Result":{"Success":true,"Reason":null}})", rotate, ""},
      {"success missing", "/ServerManage/RotatePassword", R"({"success":true,"Result":{}})", rotate,
       "Expect true/false type, got nothing"},
      {"success a text", "/ServerManage/RotatePassword",
       R"({"success":true,"Result":{"Success":"true"}})", rotate, "got text. Value: \"true\""},
      {"rotation refused", "/ServerManage/RotatePassword",
       R"({"success":false,"Message":"no rights"})", rotate, "no rights"},
      {"empty password", "/ServerManage/CheckoutPassword",
       R"({"success":true,"Result":{"Password":""}})", checkout, ""},
      {"no password", "/ServerManage/CheckoutPassword", R"({"success":true,"Result":{}})", checkout,
       "ServerManage/CheckoutPassword does not return password."},
      {"check-out refused", "/ServerManage/CheckoutPassword",
       R"({"success":false,"Message":"denied"})", checkout, "denied"},
      {"password update refused despite success", "/ServerManage/UpdatePassword",
       R"({"success":true,"Result":false})",
       [&] { return client_->UpdateAccountPassword("a", common::SecretStringData("x")); },
       "Failed to update password.  Checks logs on Marvalen identity platform for details"},
      {"password update true despite failure", "/ServerManage/UpdatePassword",
       R"({"success":false,"Result":true,"Message":"ignored"})",
       [&] { return client_->UpdateAccountPassword("a", common::SecretStringData("x")); }, ""},
      {"add refused", "/ServerManage/AddAccount", R"({"success":false,"Message":"exists"})",
       [&] {
         AccountSettings s;
         s.EncryptedPassword = common::SecretStringData("p");
         return StatusOf(client_->AddAccount("T", s));
       },
       "exists"},
  };
  for (const Case& c : cases) {
    cloud_.server->SetFault(c.path, ReplyFault(c.body));
    core::Status got = c.call();
    if (c.error.empty()) {
      EXPECT_TRUE(got.ok()) << c.what << ": " << got.error().text();
    } else {
      ASSERT_FALSE(got.ok()) << c.what;
      EXPECT_NE(got.error().text().find(c.error), std::string::npos)
          << c.what << ": " << got.error().text();
    }
  }
}

TEST_F(VaultOperationsTest, PermissionsResolveThroughTheDirectory) {
  auto got = kesmo::client::ValidatePermissions(*client_,
                                                {{"both", "", "Unknown", "View"},
                                                 {"o'brien", "", "Unknown", "Edit,Checkout"},
                                                 {"both", "", "Role", "Grant"},
                                                 {"nobody", "", "User", "View"}},
                                                "account");
  ASSERT_EQ(got.valid.size(), 2u);
  EXPECT_EQ(got.valid[0].PrincipalId, "u-obrien");
  EXPECT_EQ(got.valid[0].PType, "User");
  EXPECT_EQ(got.valid[0].Rights, "Manage,Naked");
  EXPECT_EQ(got.valid[1].PrincipalId, "r-both");
  ASSERT_EQ(got.warnings.size(), 2u);
  EXPECT_EQ(got.warnings[0].Detail,
            "Supplied identity can be a user or a role. Please specify the type");
  EXPECT_EQ(got.warnings[1].Detail, "User does not exist");
}

}  // namespace
}  // namespace rest
