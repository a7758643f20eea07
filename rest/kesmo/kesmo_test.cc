#include "rest/kesmo/kesmo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/logging/logging.h"
#include "winsim/core/machine.h"
#include "winsim/testing/temp_machine.h"

namespace kesmo {
namespace {

TEST(WrellTargetTypeTest, OnlyTheRegisteredKindsAreListed) {
  EXPECT_EQ(GetAllWrellTargetTypesString(),
            (std::vector<std::string>{"system", "domain", "database"}));
  EXPECT_EQ(WrellTargetTypeName(rest::WrellThisDevice), "system");
  EXPECT_EQ(WrellTargetTypeName(rest::WrellDatabase), "database");
}

TEST(ParsePermissionOptionTest, Table) {
  struct Case {
    std::string option;
    bool ok;
    std::string principal, type, rights;
  };
  const Case cases[] = {
      {"user:alice:View,Edit", true, "alice", "User", "View,Edit"},
      {"role:admins:Grant", true, "admins", "Role", "Grant"},
      {"alice:View", true, "alice", "Unknown", "View"},
      {"bob:View,Edit,", true, "bob", "Unknown", "View,Edit,"},
      {"bob:View,,Edit", true, "bob", "Unknown", "View,,Edit"},
      // The prefix is written in lower case only; otherwise it is part of the name.
      {"User:alice:View", false, "", "", ""},
      {"user:a:b:View", false, "", "", ""},
      {"bob:View,", false, "", "", ""},
      {"bob:,View", false, "", "", ""},
      {"bob:,", false, "", "", ""},
      {"user:", false, "", "", ""},
      {"user:alice", false, "", "", ""},
      {"bob:", false, "", "", ""},
      {":View", false, "", "", ""},
      {"", false, "", "", ""},
      {"alice", false, "", "", ""},
  };
  for (const Case& c : cases) {
    auto got = ParsePermissionOption(c.option);
    ASSERT_EQ(got.ok(), c.ok) << c.option;
    if (!c.ok) {
      EXPECT_EQ(got.error().text(), "Failed to parse the permission option.") << c.option;
      continue;
    }
    EXPECT_EQ(got->Principal, c.principal) << c.option;
    EXPECT_EQ(got->PType, c.type) << c.option;
    EXPECT_EQ(got->Rights, c.rights) << c.option;
    EXPECT_EQ(got->PrincipalId, "") << c.option;
  }
}

class LoggedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::SetSettingSource([](std::string_view name) -> core::Result<std::string> {
      if (name == "LogLevel") return std::string("DEBUG");
      return core::Error("Setting not found");
    });
    logging::SetAdminCheck([] { return core::Result<bool>(true); });
    logging::Initialize("kesmo_test.log");
  }
  void TearDown() override {
    logging::Shutdown();
    logging::SetSettingSource(nullptr);
    logging::SetAdminCheck(nullptr);
  }
  // The log written since the last call.
  std::string NewLog() {
    logging::Shutdown();
    auto path = winsim::MapWindowsPath(logging::GetSystemLogPath()) / "kesmo_test.log";
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    std::filesystem::remove(path);
    logging::Initialize("kesmo_test.log");
    return s.str();
  }
  winsim::testing::TempMachine machine_;
};

TEST_F(LoggedTest, RightsAreRenamedForAccountsAndKeptForResources) {
  struct Case {
    std::string rights, kind, want;
    std::vector<std::string> unknown;  // each logged once
    std::vector<std::string> known;    // never logged as unknown
  };
  const Case cases[] = {
      {"Edit,Checkout,Foo", "account", "Manage,Naked,Foo", {"Foo"}, {"Edit", "Checkout"}},
      {"Edit,Checkout,Foo", "resource", "Edit,Checkout,Foo", {"Checkout", "Foo"}, {"Edit"}},
      {"Edit,View,Grant,Login,Delete,Rotate,Checkout,PortalLogin,UpdatePassword",
       "account",
       "Manage,View,Owner,Login,Delete,RotatePassword,Naked,UserPortalLogin,UpdatePassword",
       {},
       {"Edit", "Rotate", "PortalLogin", "UpdatePassword"}},
      {"Edit,View,Grant,Delete,AgentAuth,ManageSession",
       "resource",
       "Edit,View,Grant,Delete,AgentAuth,ManageSession",
       {},
       {"AgentAuth", "ManageSession"}},
      // Names are matched exactly; empty parts keep their place.
      {"edit,,View", "account", "edit,,View", {"edit", ""}, {"View"}},
      {"AgentAuth", "account", "AgentAuth", {"AgentAuth"}, {}},
      {"Edit", "other", "Edit", {"Edit"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckAndConvertRights(c.rights, c.kind), c.want) << c.rights << " " << c.kind;
    std::string log = NewLog();
    for (const auto& u : c.unknown) {
      EXPECT_NE(
          log.find("The permission rights [" + c.rights + "] contain unknown right [" + u + "]"),
          std::string::npos)
          << c.kind << " " << u << "\n"
          << log;
    }
    for (const auto& k : c.known) {
      EXPECT_EQ(log.find("contain unknown right [" + k + "]"), std::string::npos)
          << c.kind << " " << k;
    }
  }
}

AccountSettings FullSettings() {
  AccountSettings s;
  s.Name = "svc-\"backup\"";
  s.Password = "p\\a<ss>&\xc3\xa9";
  s.Approver = {"approvers", "Role", ""};
  s.EnableWorkflow = "enable";
  s.Managed = "true";
  s.UseProxy = "maybe";
  s.Description = "";
  s.Permissions = {{"alice", "", "User", "View,Edit"}, {"ops", "r-1", "Role", "Grant"}};
  s.Type = rest::WrellThisDevice;
  return s;
}

void ExpectSame(const AccountSettings& a, const AccountSettings& b) {
  EXPECT_EQ(a.Name, b.Name);
  EXPECT_EQ(a.Password, b.Password);
  EXPECT_EQ(a.Approver.Name, b.Approver.Name);
  EXPECT_EQ(a.Approver.Type, b.Approver.Type);
  EXPECT_EQ(a.Approver.Guid, b.Approver.Guid);
  EXPECT_EQ(a.EnableWorkflow, b.EnableWorkflow);
  EXPECT_EQ(a.Managed, b.Managed);
  EXPECT_EQ(a.UseProxy, b.UseProxy);
  EXPECT_EQ(a.Description, b.Description);
  ASSERT_EQ(a.Permissions.size(), b.Permissions.size());
  for (size_t i = 0; i < a.Permissions.size(); ++i) {
    EXPECT_EQ(a.Permissions[i].Principal, b.Permissions[i].Principal);
    EXPECT_EQ(a.Permissions[i].PrincipalId, b.Permissions[i].PrincipalId);
    EXPECT_EQ(a.Permissions[i].PType, b.Permissions[i].PType);
    EXPECT_EQ(a.Permissions[i].Rights, b.Permissions[i].Rights);
  }
  EXPECT_EQ(a.Type, b.Type);
}

TEST(AccountSettingsJsonTest, RoundTripKeepsEveryFieldAndNeverCarriesTheSecret) {
  AccountSettings full = FullSettings();
  full.EncryptedPassword = common::SecretStringData("canary-secret");
  AccountSettings bare;
  bare.Name = "x";
  for (const AccountSettings* in : {&full, &bare}) {
    auto text = AccountSettingsToJson(*in);
    ASSERT_TRUE(text.ok()) << text.error().text();
    EXPECT_EQ(text->find("canary-secret"), std::string::npos);
    auto back = AccountSettingsFromJson(*text);
    ASSERT_TRUE(back.ok()) << back.error().text() << "\n" << *text;
    ExpectSame(*in, *back);
    EXPECT_FALSE(back->EncryptedPassword.has_value());
  }
}

TEST(AccountSettingsJsonTest, WriterKeyOrderAndNulls) {
  AccountSettings bare;
  auto text = AccountSettingsToJson(bare);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"Name":"","Password":"","Approver":{"Name":"","Type":"","Guid":""},)"
                   R"("EnableWorkflow":"","Managed":"","UseProxy":"","Description":null,)"
                   R"("Permissions":null,"Type":0,"EncryptedPassword":null})");
}

// A text that is not UTF-8 cannot be written; the error names its key, never its bytes (the
// record carries a password).
TEST(AccountSettingsJsonTest, WriterNamesATextThatIsNotUtf8ByItsKey) {
  AccountSettings bad_password;
  bad_password.Name = "svc";
  bad_password.Password = "pw\xe9zq";
  AccountSettings bad_rights;
  bad_rights.Name = "svc";
  const std::string not_utf8 = "Vi\xff";
  bad_rights.Permissions = {Permission{"bob", "", "User", "View"},
                            Permission{"dba", "", "Role", not_utf8 + "ew"}};
  const std::pair<const AccountSettings*, std::string> cases[] = {
      {&bad_password, "json: unsupported value: invalid UTF-8 in Password"},
      {&bad_rights, "json: unsupported value: invalid UTF-8 in Permissions.Rights"},
  };
  for (const auto& [in, want] : cases) {
    auto text = AccountSettingsToJson(*in);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().text(), want);
  }
}

TEST(AccountSettingsJsonTest, ReaderRules) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"name":"a","TYPE":2,"approver":{"guid":"g"},"Extra":[1,{}]})", true},
      {R"({"Name":"a","EncryptedPassword":null})", true},
      {R"({"Name":"a","EncryptedPassword":"s3cret"})", false},
      {R"({"Name":"a","encryptedpassword":{}})", false},
      {R"({"Name":"a","EncryptedPassword":""})", false},
      {R"({"Name":1})", false},
      {R"({"Type":"3"})", false},
      {R"({"Type":1.5})", false},
      {R"({"Type":4294967296})", false},
      {R"({"Approver":"bob"})", false},
      {R"({"Permissions":{}})", false},
      {R"({"Permissions":["alice"]})", false},
      {R"({"Permissions":[{"Rights":["View"]}]})", false},
      {R"({"Description":false})", false},
      {R"([])", false},
      {R"()", false},
      {R"({"Name":"a")", false},
  };
  for (const Case& c : cases) {
    auto got = AccountSettingsFromJson(c.text);
    EXPECT_EQ(got.ok(), c.ok) << c.text;
  }
  auto got = AccountSettingsFromJson(R"({"name":"a","TYPE":2,"approver":{"guid":"g"}})");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Name, "a");
  EXPECT_EQ(got->Type, rest::WrellDatabase);
  EXPECT_EQ(got->Approver.Guid, "g");
  EXPECT_FALSE(got->Description.has_value());
  // An empty description is a description, unlike a null one.
  got = AccountSettingsFromJson(R"({"Description":""})");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Description, std::optional<std::string>(""));
}

// The text holds a password: a syntax fault is told by its place, never by the bytes there.
TEST(AccountSettingsJsonTest, SyntaxErrorsQuoteNothingOfTheText) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"Name":"a","Password":"canary-pw)", "invalid JSON: syntax error at byte 34"},
      {R"({"Name":"a","Password":canary-pw"})", "invalid JSON: syntax error at byte 24"},
      {R"({"Password":"canary\qpw"})", "invalid JSON: syntax error at byte 21"},
      {"{\"Password\":\"canary\tpw\"}", "invalid JSON: syntax error at byte 20"},
      {R"({"Password":"canary-pw"} trailing)", "invalid JSON: syntax error at byte 28"},
      {R"({"Password":"canary-pw","Type":1e999})", "invalid JSON: number out of range at byte 36"},
      {"  ", "unexpected end of JSON input"},
      {R"({"Password":["canary-pw"]})",
       "json: cannot unmarshal array into field Password of type string"},
  };
  for (const Case& c : cases) {
    auto got = AccountSettingsFromJson(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().text(), c.error) << c.text;
    EXPECT_EQ(got.error().text().find("canary"), std::string::npos);
  }
}

TEST(PermissionJsonTest, GrantsArrayKeepsOrderAndFields) {
  std::vector<Permission> list = {{"a", "1", "User", "View"}, {"b", "2", "Role", "Manage,Owner"}};
  EXPECT_EQ(PermissionsToJson(list).dump(),
            R"([{"Principal":"a","PrincipalId":"1","PType":"User","Rights":"View"},)"
            R"({"Principal":"b","PrincipalId":"2","PType":"Role","Rights":"Manage,Owner"}])");
  auto back = PermissionFromJson(PermissionToJson(list[1]));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Rights, "Manage,Owner");
  EXPECT_EQ(back->PType, "Role");
}

}  // namespace
}  // namespace kesmo
