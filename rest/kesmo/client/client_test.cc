#include "rest/kesmo/client/client.h"

#include <gtest/gtest.h>

#include <map>

#include "core/format.h"

namespace kesmo::client {
namespace {

// A directory of users and roles by name; a lookup of an unknown name fails as the cloud's
// does, and one name can be set to fail outright (a transport failure).
class FakeDirectory : public rest::KesmoCloudClient {
 public:
  std::map<std::string, std::string> users, roles;
  std::string failing;
  std::vector<std::string> calls;

  core::Result<std::string> GetCloudUserGuid(const std::string& user) override {
    calls.push_back("user:" + user);
    return Lookup(users, user);
  }
  core::Result<std::string> GetCloudRoleGuid(const std::string& role) override {
    calls.push_back("role:" + role);
    return Lookup(roles, role);
  }

 private:
  core::Result<std::string> Lookup(const std::map<std::string, std::string>& m,
                                   const std::string& name) {
    if (name == failing) return core::Error("connection refused");
    auto it = m.find(name);
    if (it == m.end()) return core::Errorf("%s not found", name);
    return it->second;
  }
};

FakeDirectory Directory() {
  FakeDirectory d;
  d.users = {{"alice", "u-alice"}, {"both", "u-both"}, {"blank", ""}};
  d.roles = {{"ops", "r-ops"}, {"both", "r-both"}};
  return d;
}

TEST(GetPrincipalGuidTest, Table) {
  struct Case {
    std::string name, type;
    std::string id, got_type, error;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"alice", "User", "u-alice", "User", "", {"user:alice"}},
      {"ops", "Role", "r-ops", "Role", "", {"role:ops"}},
      // A typed lookup gives the cloud's error as it is and never tries the other kind.
      {"ops", "User", "", "", "ops not found", {"user:ops"}},
      {"alice", "Role", "", "", "alice not found", {"role:alice"}},
      {"alice", "Unknown", "u-alice", "User", "", {"user:alice", "role:alice"}},
      {"ops", "Unknown", "r-ops", "Role", "", {"user:ops", "role:ops"}},
      {"both",
       "Unknown",
       "",
       "",
       "Supplied identity can be a user or a role. Please specify the type",
       {"user:both", "role:both"}},
      {"nobody",
       "Unknown",
       "",
       "",
       "No user or role can be found for the supplied identity",
       {"user:nobody", "role:nobody"}},
      // An empty id is no match.
      {"blank",
       "",
       "",
       "",
       "No user or role can be found for the supplied identity",
       {"user:blank", "role:blank"}},
      // The type is matched exactly.
      {"both",
       "user",
       "",
       "",
       "Supplied identity can be a user or a role. Please specify the type",
       {"user:both", "role:both"}},
  };
  for (const Case& c : cases) {
    FakeDirectory d = Directory();
    auto got = GetPrincipalGuid(d, c.name, c.type);
    EXPECT_EQ(d.calls, c.calls) << c.name << " " << c.type;
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok()) << c.name << " " << c.type;
      EXPECT_EQ(got.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << " " << c.type << ": " << got.error().text();
    EXPECT_EQ(got->Id, c.id);
    EXPECT_EQ(got->Type, c.got_type);
  }
}

TEST(GetPrincipalGuidTest, UntypedLookupCountsOnlyIdsFound) {
  FakeDirectory d = Directory();
  d.roles["flaky"] = "r-flaky";
  d.failing = "flaky";  // both lookups fail at the transport for this name
  auto failed = GetPrincipalGuid(d, "flaky", "Unknown");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "No user or role can be found for the supplied identity");
  d.users["half"] = "u-half";
  d.roles.erase("half");
  auto got = GetPrincipalGuid(d, "half", "Unknown");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Type, "User");
}

TEST(ValidatePermissionsTest, UserRoleBothAndNeither) {
  FakeDirectory d = Directory();
  const std::vector<Permission> in = {
      {"nobody", "", "Unknown", "View"},        {"alice", "", "Unknown", "Edit,Checkout"},
      {"ops", "stale", "Unknown", "Grant,Foo"}, {"both", "", "Unknown", "View"},
      {"both", "", "Role", "Rotate"},           {"ops", "", "User", "View"},
  };
  auto got = ValidatePermissions(d, in, "account");
  ASSERT_EQ(got.valid.size(), 3u);
  EXPECT_EQ(got.valid[0].Principal, "alice");
  EXPECT_EQ(got.valid[0].PrincipalId, "u-alice");
  EXPECT_EQ(got.valid[0].PType, "User");
  EXPECT_EQ(got.valid[0].Rights, "Manage,Naked");
  EXPECT_EQ(got.valid[1].Principal, "ops");
  EXPECT_EQ(got.valid[1].PrincipalId, "r-ops");
  EXPECT_EQ(got.valid[1].PType, "Role");
  EXPECT_EQ(got.valid[1].Rights, "Owner,Foo");
  EXPECT_EQ(got.valid[2].PrincipalId, "r-both");
  EXPECT_EQ(got.valid[2].PType, "Role");
  EXPECT_EQ(got.valid[2].Rights, "RotatePassword");

  const std::vector<errors::Warning> want = {
      {"Failed to identify the user or role. Skip setting this permission (Name: [nobody] "
       "Type: [Unknown] Rights: [View])",
       "No user or role can be found for the supplied identity"},
      {"Failed to identify the user or role. Skip setting this permission (Name: [both] "
       "Type: [Unknown] Rights: [View])",
       "Supplied identity can be a user or a role. Please specify the type"},
      {"Failed to identify the user or role. Skip setting this permission (Name: [ops] "
       "Type: [User] Rights: [View])",
       "ops not found"},
  };
  EXPECT_EQ(got.warnings, want);
}

TEST(ValidatePermissionsTest, ResourceRightsPassUnchangedAndEmptyListsStayEmpty) {
  FakeDirectory d = Directory();
  auto got = ValidatePermissions(d, {{"alice", "", "User", "Edit,AgentAuth,Checkout"}}, "resource");
  ASSERT_EQ(got.valid.size(), 1u);
  EXPECT_EQ(got.valid[0].Rights, "Edit,AgentAuth,Checkout");
  EXPECT_TRUE(got.warnings.empty());
  auto none = ValidatePermissions(d, {}, "account");
  EXPECT_TRUE(none.valid.empty());
  EXPECT_TRUE(none.warnings.empty());
}

}  // namespace
}  // namespace kesmo::client
