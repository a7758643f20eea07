// The worker with the service's own confidential client against the stand-in cloud: each
// operation's text as the tool gets it, and the cloud's request log showing which calls were
// made (and, as much, which were not).
#include "agent/aapm/server/worker.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "cloudsim/fixture/fixture.h"
#include "cloudsim/vault.h"
#include "core/format.h"
#include "platform/config/config.h"
#include "platform/logging/testing/log_capture.h"
#include "platform/osapi/osapi.h"
#include "rest/cloudclient.h"
#include "settings/store.h"

namespace aapm::server {
namespace {

using Json = nlohmann::json;
using cloudsim::testing::ReplyFault;
using common::SecretStringData;

std::string Text(const core::Result<SecretStringData>& r) {
  return r.ok() ? "password " + core::Quote(r->cleartext) : "error: " + r.error().text();
}
std::string Text(const core::Status& s) { return s.ok() ? "ok" : "error: " + s.error().text(); }
std::string Text(const RotateResult& r) {
  std::string out = Text(r.status);
  for (const auto& d : r.details) out += " | " + d;
  return out;
}
std::string Text(const SetAccountResult& r) {
  std::string out = r.id.ok() ? "ok" : "error: " + r.id.error().text();
  for (const auto& w : r.warnings) out += " | " + w.Message + " (" + w.Detail + ")";
  return out;
}

AccountSettings Settings(const std::string& name, const std::string& password = "") {
  AccountSettings s;
  s.Name = name;
  if (!password.empty()) s.EncryptedPassword = SecretStringData(password);
  return s;
}

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rest::ResetProcessStateForTesting();
    cloud_.WriteClientSettings();
    ASSERT_TRUE(settings::SetSetting("ResourceID", false, std::string("res-this")).ok());
    device_ = osapi::GetDeviceID();
    ASSERT_FALSE(device_.empty());
    vault_ = std::make_unique<cloudsim::VaultService>(*cloud_.tenant);
    vault_->AddUser("alice", "u-alice");
    vault_->AddUser("both", "u-both");
    vault_->AddRole("both", "r-both");
    vault_->AddRole("ops", "r-ops");
    vault_->AddResource("Server", "web01", "res-web");
    vault_->AddResource("VaultDatabase", "db01", "res-db");
    Add("acct-this", "admin", "Host", "res-this", "pw-this");
    Add("acct-dev", "admin", "DeviceID", device_, "pw-dev");
    Add("acct-web", "admin", "Host", "res-web", "pw-web");
    Add("acct-db", "sa", "DatabaseID", "res-db", "pw-db");
    Add("acct-svc", "svc", "Host", "res-this", "old-pw");
    Add("acct-gone", "gone", "Host", "res-this", "pw-gone");
    Add("acct-rot", "rot", "Host", "res-this", "pw-rot", true);
  }
  void TearDown() override { rest::ResetProcessStateForTesting(); }

  void Add(const std::string& id, const std::string& user, const std::string& column,
           const std::string& target, const std::string& password, bool checked_out = false) {
    cloudsim::VaultAccount a;
    a.id = id;
    a.user = user;
    a.column = column;
    a.target_id = target;
    a.password = password;
    a.checked_out = checked_out;
    vault_->AddAccount(a);
  }

  // The vault calls the cloud received since the last look: a query as its script, a
  // ServerManage call by name (a grant call with its grants' principals).
  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    for (const auto& r : cloud_.server->Log()) {
      Json body = Json::parse(r.body, nullptr, false);
      if (r.path == "/quendry/query") {
        out.push_back(body.value("Script", "?"));
      } else if (r.path == "/ServerManage/SetAccountPermissions") {
        std::string names;
        for (const auto& g : body["Grants"]) {
          names += (names.empty() ? "" : ", ") + g.value("Principal", "?");
        }
        out.push_back("SetAccountPermissions [" + names + "]");
      } else if (r.path.rfind("/ServerManage/", 0) == 0) {
        out.push_back(r.path.substr(14));
      }
    }
    cloud_.server->ClearLog();
    return out;
  }
  std::string Q(const std::string& user, const std::string& column, const std::string& target) {
    return core::Format("select ID from VaultAccount where User='%s' and %s='%s'", user, column,
                        target);
  }

  cloudsim::testing::CloudFixture cloud_;
  logging::testing::LogCapture log_{"aapm_worker_test.log", "DEBUG"};
  std::unique_ptr<cloudsim::VaultService> vault_;
  std::string device_;
  AAPMWorker worker_;
};

const std::string& P() { return config::MARVALEN_IDENTITY_PLATFORM(); }

struct WorkerCase {
  std::string name;
  std::function<void(cloudsim::Server&)> fault;  // scripted before the call, if any
  std::function<std::string(AAPMWorker&)> call;
  std::string want;                // the result as Text writes it
  std::vector<std::string> calls;  // the vault calls made, in order
};

TEST_F(WorkerTest, OperationsTable) {
  const std::string not_found = "Account does not exist";
  const WorkerCase cases[] = {
      {"check-out on this computer by its resource id",
       nullptr,
       [](AAPMWorker& w) { return Text(w.CheckoutPassword("", "admin", 30, rest::WrellSystem)); },
       R"(password "pw-this")",
       {Q("admin", "Host", "res-this"), "CheckoutPassword"}},
      {"check-out by device id ignores the name",
       nullptr,
       [](AAPMWorker& w) {
         return Text(w.CheckoutPassword("web01", "admin", 30, rest::WrellThisDevice));
       },
       R"(password "pw-dev")",
       {Q("admin", "DeviceID", device_), "CheckoutPassword"}},
      {"check-out on a named server",
       nullptr,
       [](AAPMWorker& w) {
         return Text(w.CheckoutPassword("web01", "admin", 5, rest::WrellSystem));
       },
       R"(password "pw-web")",
       {"select ID from Server where Name='web01'", Q("admin", "Host", "res-web"),
        "CheckoutPassword"}},
      {"check-out on a database the cloud knows",
       nullptr,
       [](AAPMWorker& w) { return Text(w.CheckoutPassword("db01", "sa", 5, rest::WrellDatabase)); },
       R"(password "pw-db")",
       {"select ID from VaultDatabase where Name='db01'", Q("sa", "DatabaseID", "res-db"),
        "CheckoutPassword"}},
      {"check-out on an unknown database",
       nullptr,
       [](AAPMWorker& w) { return Text(w.CheckoutPassword("nodb", "sa", 5, rest::WrellDatabase)); },
       "error: Failed to find specified database on " + P() + ": Resource not found",
       {"select ID from VaultDatabase where Name='nodb'"}},
      {"check-out of an unknown account",
       nullptr,
       [](AAPMWorker& w) { return Text(w.CheckoutPassword("", "nobody", 5, rest::WrellSystem)); },
       "error: " + not_found,
       {Q("nobody", "Host", "res-this")}},
      {"check-out the vault refuses",
       [](cloudsim::Server& s) {
         s.SetFault("/ServerManage/CheckoutPassword",
                    ReplyFault(R"({"success":false,"Message":"workflow approval required"})"));
       },
       [](AAPMWorker& w) { return Text(w.CheckoutPassword("", "admin", 5, rest::WrellSystem)); },
       "error: Failed to check out password: workflow approval required",
       {Q("admin", "Host", "res-this"), "CheckoutPassword"}},
      {"a type outside 0 to 3 is a system",
       nullptr,
       [](AAPMWorker& w) {
         return Text(w.CheckoutPassword("", "admin", 5, static_cast<WrellTargetType>(9)));
       },
       R"(password "pw-this")",
       {Q("admin", "Host", "res-this"), "CheckoutPassword"}},
      // SetAccount
      {"a new account",
       nullptr,
       [](AAPMWorker& w) { return Text(w.SetAccount(Settings("newbie", "n3w"))); },
       "ok",
       {Q("newbie", "Host", "res-this"), "AddAccount"}},
      {"a new account without a password",
       nullptr,
       [](AAPMWorker& w) { return Text(w.SetAccount(Settings("nopw"))); },
       "error: Password cannot be empty",
       {Q("nopw", "Host", "res-this")}},
      {"the query service fails: nothing is added",
       [](cloudsim::Server& s) {
         s.SetFault("/quendry/query",
                    ReplyFault(R"({"success":false,"Message":"query service unavailable"})"));
       },
       [](AAPMWorker& w) { return Text(w.SetAccount(Settings("svc", "n3w"))); },
       "error: query service unavailable",
       {Q("svc", "Host", "res-this")}},
      {"managed and a password on an existing account",
       nullptr,
       [](AAPMWorker& w) {
         AccountSettings s = Settings("svc", "n3w");
         s.Managed = "true";
         return Text(w.SetAccount(s));
       },
       "error: Usage error. Cannot update account to managed and update password at the same "
       "time.",
       {Q("svc", "Host", "res-this")}},
      {"settings and password of an existing account",
       nullptr,
       [](AAPMWorker& w) {
         AccountSettings s = Settings("svc", "n3w");
         s.Description = "service account";
         return Text(w.SetAccount(s));
       },
       "ok",
       {Q("svc", "Host", "res-this"), "UpdateAccount", "UpdatePassword"}},
      {"only grants on an existing account, one call each",
       nullptr,
       [](AAPMWorker& w) {
         AccountSettings s = Settings("svc");
         s.Permissions = {{"ops", "", "Role", "View"}, {"alice", "", "Unknown", "Checkout"}};
         return Text(w.SetAccount(s));
       },
       "ok",
       {Q("svc", "Host", "res-this"), "select ID from Role where Name='ops'",
        "select InternalName from DsUsers where SystemName='alice'",
        "select ID from Role where Name='alice'", "SetAccountPermissions [ops]",
        "SetAccountPermissions [alice]"}},
      {"an unknown principal costs only its grant",
       nullptr,
       [](AAPMWorker& w) {
         AccountSettings s = Settings("svc");
         s.Permissions = {{"ghost", "", "User", "View"}, {"ops", "", "Role", "Edit"}};
         return Text(w.SetAccount(s));
       },
       "ok | Failed to identify the user or role. Skip setting this permission (Name: [ghost] "
       "Type: [User] Rights: [View]) (User does not exist)",
       {Q("svc", "Host", "res-this"), "select InternalName from DsUsers where SystemName='ghost'",
        "select ID from Role where Name='ops'", "SetAccountPermissions [ops]"}},
      {"a grant the cloud refuses is a warning",
       [](cloudsim::Server& s) {
         cloudsim::Fault f = ReplyFault(R"({"success":false,"Message":"no such right"})");
         s.SetFault("/ServerManage/SetAccountPermissions", f);
       },
       [](AAPMWorker& w) {
         AccountSettings s = Settings("svc");
         s.Permissions = {{"ops", "", "Role", "Bogus"}, {"alice", "", "User", "View"}};
         return Text(w.SetAccount(s));
       },
       "ok | Failed to set account permission (Name: [ops] Type: [Role] Rights: [Bogus]) (no "
       "such right)",
       {Q("svc", "Host", "res-this"), "select ID from Role where Name='ops'",
        "select InternalName from DsUsers where SystemName='alice'", "SetAccountPermissions [ops]",
        "SetAccountPermissions [alice]"}},
      {"an approver that cannot be found changes nothing",
       nullptr,
       [](AAPMWorker& w) {
         AccountSettings s = Settings("svc", "n3w");
         s.EnableWorkflow = "enable";
         s.Approver = {"boss", "User", ""};
         return Text(w.SetAccount(s));
       },
       "error: Failed to find approver (Name: [boss] Type: [User]) from " + P() +
           ": User does not exist",
       {"select InternalName from DsUsers where SystemName='boss'"}},
      {"an account on this computer by its device id",
       nullptr,
       [](AAPMWorker& w) {
         AccountSettings s = Settings("admin", "d3v");
         s.Type = rest::WrellThisDevice;
         return Text(w.SetAccount(s));
       },
       "ok",
       {Q("admin", "DeviceID", device_), "UpdatePassword"}},
      // DeleteAccount
      {"delete on this computer",
       nullptr,
       [](AAPMWorker& w) { return Text(w.DeleteAccount("gone", rest::WrellSystem)); },
       "ok",
       {Q("gone", "Host", "res-this"), "DeleteAccount"}},
      {"delete of an account that is not on this computer's resource",
       nullptr,
       [](AAPMWorker& w) { return Text(w.DeleteAccount("sa", rest::WrellSystem)); },
       "error: " + not_found,
       {Q("sa", "Host", "res-this")}},
      // RotatePassword
      {"rotation refused while checked out",
       nullptr,
       [](AAPMWorker& w) { return Text(w.RotatePassword("", "rot", rest::WrellSystem, false)); },
       "error: Failed to rotate password from " + P() +
           ": The account is checked out | Job ID:  | Report URL: ",
       {Q("rot", "Host", "res-this"), "RotatePassword"}},
      {"rotation refused with a job and a report",
       [](cloudsim::Server& s) {
         s.SetFault("/ServerManage/RotatePassword",
                    ReplyFault(R"({"success":true,"Result":{"Success":false,"JobId":"job-9",)"
                               R"("ReportUrl":"https://t/r?done=50%25&x=%s","Reason":"policy"}})"));
       },
       [](AAPMWorker& w) { return Text(w.RotatePassword("", "rot", rest::WrellSystem, true)); },
       "error: Failed to rotate password from " + P() +
           ": policy | Job ID: job-9 | Report URL: https://t/r?done=50%25&x=%s",
       {Q("rot", "Host", "res-this"), "RotatePassword"}},
      {"forced rotation while checked out",
       nullptr,
       [](AAPMWorker& w) { return Text(w.RotatePassword("", "rot", rest::WrellSystem, true)); },
       "ok",
       {Q("rot", "Host", "res-this"), "RotatePassword"}},
      {"rotation call that fails",
       [](cloudsim::Server& s) {
         s.SetFault("/ServerManage/RotatePassword",
                    ReplyFault(R"({"success":false,"Message":"not allowed"})"));
       },
       [](AAPMWorker& w) {
         return Text(w.RotatePassword("web01", "admin", rest::WrellSystem, false));
       },
       "error: Failed to rotate password from " + P() + ": not allowed",
       {"select ID from Server where Name='web01'", Q("admin", "Host", "res-web"),
        "RotatePassword"}},
  };
  (void)Calls();
  for (const WorkerCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault) c.fault(*cloud_.server);
    EXPECT_EQ(c.call(worker_), c.want);
    EXPECT_EQ(Calls(), c.calls);
    cloud_.server->ClearFaults();
  }
}

TEST_F(WorkerTest, WhatTheVaultHoldsAfterwards) {
  ASSERT_EQ(Text(worker_.SetAccount(Settings("newbie", "n3w-pw"))), "ok");
  std::vector<cloudsim::VaultAccount> added;
  for (const auto& a : vault_->Accounts()) {
    if (a.user == "newbie") added.push_back(a);
  }
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].password, "n3w-pw");
  EXPECT_EQ(added[0].column, "Host");
  EXPECT_EQ(added[0].target_id, "res-this");

  // A failed lookup never creates a second account for the same user.
  cloud_.server->SetFault("/quendry/query", ReplyFault(R"({"success":false,"Message":"down"})"));
  ASSERT_EQ(Text(worker_.SetAccount(Settings("newbie", "other"))), "error: down");
  cloud_.server->ClearFaults();
  size_t newbies = 0;
  for (const auto& a : vault_->Accounts()) newbies += a.user == "newbie";
  EXPECT_EQ(newbies, 1u);

  // Managed with a password changes neither the settings nor the password.
  AccountSettings both = Settings("svc", "n3w");
  both.Managed = "true";
  both.Description = "d";
  ASSERT_NE(Text(worker_.SetAccount(both)), "ok");
  EXPECT_EQ(vault_->Account("acct-svc")->password, "old-pw");
  EXPECT_TRUE(vault_->Account("acct-svc")->last_request.is_null());

  // An approver given without a type is resolved to the one principal of that name.
  AccountSettings flow = Settings("svc");
  flow.EnableWorkflow = "enable";
  flow.Approver = {"ops", "Unknown", ""};
  ASSERT_EQ(Text(worker_.SetAccount(flow)), "ok");
  Json sent = vault_->Account("acct-svc")->last_request;
  EXPECT_EQ(Json::parse(sent.value("WorkflowApprover", "{}")),
            Json({{"Guid", "r-ops"}, {"Name", "ops"}, {"Type", "Role"}}));
  EXPECT_EQ(vault_->Account("acct-svc")->password, "old-pw");

  ASSERT_EQ(Text(worker_.DeleteAccount("gone", rest::WrellSystem)), "ok");
  EXPECT_FALSE(vault_->Account("acct-gone").has_value());

  std::string log = log_.Read();
  EXPECT_NE(log.find("Account does not exist. Add one"), std::string::npos);
  EXPECT_NE(log.find("Cannot update account to managed and update password at the same time."),
            std::string::npos);
  EXPECT_NE(log.find("No need to update account password"), std::string::npos);
  EXPECT_NE(log.find("Got approver GUID: r-ops, type: Role"), std::string::npos);
  EXPECT_EQ(log.find("n3w-pw"), std::string::npos);
}

TEST_F(WorkerTest, OnlyGrantsLogThatNothingElseChanges) {
  AccountSettings s = Settings("svc");
  s.Permissions = {{"ops", "", "Role", "View"}};
  ASSERT_EQ(Text(worker_.SetAccount(s)), "ok");
  std::string log = log_.Read();
  EXPECT_NE(log.find("No need to update account settings"), std::string::npos);
  EXPECT_NE(log.find("No need to update account password"), std::string::npos);
  EXPECT_NE(log.find("Succeeded to set account permission (Name: [ops] Type: [Role] Rights: "
                     "[View])"),
            std::string::npos);
  EXPECT_EQ(vault_->Account("acct-svc")->grants,
            Json::parse(R"([{"Principal":"ops","PrincipalId":"r-ops","PType":"Role",)"
                        R"("Rights":"View"}])"));
}

TEST_F(WorkerTest, WithoutCloudClientOrResourceIdNothingIsAsked) {
  ASSERT_TRUE(settings::DeleteSetting("ResourceID", false).ok());
  EXPECT_EQ(Text(worker_.CheckoutPassword("", "admin", 5, rest::WrellSystem)),
            "error: Failed to get system resource ID: Setting not found");
  EXPECT_EQ(Text(worker_.SetAccount(Settings("svc", "x"))),
            "error: Failed to get system resource ID: Setting not found");
  EXPECT_EQ(Text(worker_.DeleteAccount("gone", rest::WrellSystem)),
            "error: Failed to get system resource ID: Setting not found");
  EXPECT_TRUE(Calls().empty());

  // No client: the factory's error, for every operation.
  ASSERT_TRUE(settings::DeleteSetting("OauthClientID", false).ok());
  const std::string no_client =
      "error: clientID and clientSecret CANNOT be empty string for Oauth client.";
  EXPECT_EQ(Text(worker_.CheckoutPassword("web01", "admin", 5, rest::WrellSystem)), no_client);
  EXPECT_EQ(Text(worker_.SetAccount(Settings("svc", "x"))), no_client);
  EXPECT_EQ(Text(worker_.DeleteAccount("gone", rest::WrellThisDevice)), no_client);
  EXPECT_EQ(Text(worker_.RotatePassword("web01", "admin", rest::WrellSystem, true)), no_client);
  EXPECT_TRUE(Calls().empty());
  std::string log = log_.Read();
  EXPECT_NE(log.find("Cannot get Oauth client for checkout password: "), std::string::npos);
  EXPECT_NE(log.find("Cannot get Oauth client to set/create account: "), std::string::npos);
  EXPECT_NE(log.find("Cannot get Oauth client to delete account: "), std::string::npos);
  EXPECT_NE(log.find("Cannot get Oauth client to rotate password: "), std::string::npos);
}

}  // namespace
}  // namespace aapm::server
