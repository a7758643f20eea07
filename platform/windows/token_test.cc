#include "platform/windows/token.h"

#include <gtest/gtest.h>

#include "winsim/accounts/accounts.h"
#include "winsim/testing/temp_machine.h"

namespace windows {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(SidBinary, Layouts) {
  std::vector<uintptr_t> fifteen(15, 7), sixteen(16, 7), admins = {32, 544}, empty;
  std::vector<uintptr_t> wide = {static_cast<uintptr_t>(0x1'2345'6789ull)};
  struct Case {
    const char* name;
    uintptr_t authority;
    const std::vector<uintptr_t>* subs;
    Bytes bytes;  // checked when not empty
    size_t size;  // 0: an error is expected
    const char* error;
  };
  const Case cases[] = {
      {"Administrators",
       5,
       &admins,
       {1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x20, 0x02, 0, 0},
       16,
       ""},
      {"fifteen sub-authorities", 5, &fifteen, {}, 68, ""},
      {"no sub-authority", 1, &empty, {1, 0, 0, 0, 0, 0, 0, 1}, 8, ""},
      {"authority big-endian, sub-authority's low 32 bits",
       0x010203040506,
       &wide,
       {1, 1, 1, 2, 3, 4, 5, 6, 0x89, 0x67, 0x45, 0x23},
       12,
       ""},
      {"sixteen sub-authorities", 5, &sixteen, {}, 0, "subAuthoritites length reach maximun"},
      {"authority of 2^48",
       uintptr_t{1} << 48,
       &admins,
       {},
       0,
       "identityAuthority is out of range"},
      {"no list", 5, nullptr, {}, 0, "Argument null for subAuthoritites"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sid = getSidBinary(c.authority, c.subs);
    if (c.size == 0) {
      ASSERT_FALSE(sid.ok());
      EXPECT_EQ(sid.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(sid.ok());
    EXPECT_EQ(sid->size(), c.size);
    if (!c.bytes.empty()) {
      EXPECT_EQ(*sid, c.bytes);
    }
  }
}

// What a process finds out about itself, as an exit status for a child: 0 when every
// expectation holds.
struct SelfView {
  std::string sid;
  bool admin = false;
};
core::Result<SelfView> LookAtSelf() {
  ASSIGN_OR_RETURN(TokenHandle none, GetCurrentToken(true));
  if (none) return core::Error("a thread that does not impersonate has a token");
  ASSIGN_OR_RETURN(TokenHandle token, GetCurrentToken(false));
  if (!token) return core::Error("no process token");
  SelfView view;
  ASSIGN_OR_RETURN(view.sid, GetSidFromToken(token.get()));
  ASSIGN_OR_RETURN(view.admin, IsAdminsFromToken(token.get()));
  return view;
}

TEST(Tokens, RootAgainstAnotherAccount) {
  winsim::testing::TempMachine machine;
  auto root = LookAtSelf();
  ASSERT_TRUE(root.ok()) << root.error().text();
  EXPECT_EQ(root->sid, "S-1-5-18");
  EXPECT_TRUE(root->admin);

  auto machine_sid = winsim::accounts::MachineSid();
  ASSERT_TRUE(machine_sid.ok());
  int status = winsim::testing::RunAsUid(winsim::testing::kNobodyUid, [&] {
    auto other = LookAtSelf();
    if (!other.ok()) return 1;
    if (other->sid.rfind(*machine_sid + "-", 0) != 0) return 2;
    return other->admin ? 3 : 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(Tokens, DenyOnlyAdministratorIsNotAnAdministrator) {
  winsim::testing::TempMachine machine;
  constexpr uid_t kUid = 4242;
  winsim::accounts::NewUser new_user;
  new_user.name = "opsadmin";
  ASSERT_TRUE(winsim::accounts::CreateUser(new_user).ok());
  ASSERT_TRUE(winsim::accounts::BindUid("opsadmin", kUid).ok());
  auto user = winsim::accounts::FindUser("opsadmin");
  ASSERT_TRUE(user.ok());
  ASSERT_TRUE(winsim::accounts::AddMember("Administrators", user->sid).ok());
  auto elevation = winsim::accounts::ElevationGid();
  ASSERT_TRUE(elevation.ok());

  struct Case {
    const char* name;
    std::vector<gid_t> groups;
    int expected;  // 0 admin, 1 not
  };
  for (const Case& c : {Case{"filtered", {}, 1}, Case{"elevated", {*elevation}, 0}}) {
    SCOPED_TRACE(c.name);
    int status = winsim::testing::RunAsUid(
        kUid,
        [&] {
          auto self = LookAtSelf();
          if (!self.ok()) return 10;
          if (self->sid != user->sid) return 11;
          return self->admin ? 0 : 1;
        },
        c.groups);
    EXPECT_EQ(status, c.expected);
  }
}

TEST(Tokens, ImpersonatingThreadAndImpersonationLevels) {
  winsim::testing::TempMachine machine;
  ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
  {
    auto token = GetCurrentToken(true);
    ASSERT_TRUE(token.ok()) << token.error().text();
    ASSERT_TRUE(*token) << "an impersonating thread has its own token";
    auto impersonated = isTokenImpersonated(token->get());
    ASSERT_TRUE(impersonated.ok());
    EXPECT_TRUE(*impersonated);
    auto admin = IsAdminsFromToken(token->get());
    ASSERT_TRUE(admin.ok()) << admin.error().text();
    EXPECT_TRUE(*admin);
    auto also = GetCurrentToken(false);
    ASSERT_TRUE(also.ok());
    EXPECT_EQ(GetSidFromToken(also->get()).value_or(""), "S-1-5-18");
  }
  ASSERT_TRUE(winapi::RevertToSelf().ok());
  auto after = GetCurrentToken(true);
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(*after);

  auto process = getCurrentProcessToken(winapi::kMaximumAllowed);
  ASSERT_TRUE(process.ok());
  struct Case {
    const char* name;
    std::optional<winapi::TokenImpersonationLevel> level;  // none: the primary token
    bool impersonated;
  };
  const Case cases[] = {
      {"primary", std::nullopt, false},
      {"anonymous", winapi::kSecurityAnonymous, false},
      {"identification", winapi::kSecurityIdentification, true},
      {"impersonation", winapi::kSecurityImpersonation, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TokenHandle token;
    if (c.level) {
      auto dup = winapi::DuplicateTokenEx(process->get(), winapi::kMaximumAllowed, *c.level,
                                          winapi::kTokenImpersonation);
      ASSERT_TRUE(dup.ok()) << dup.error().text();
      token = TokenHandle(*dup);
    }
    HANDLE h = c.level ? token.get() : process->get();
    auto impersonated = isTokenImpersonated(h);
    ASSERT_TRUE(impersonated.ok());
    EXPECT_EQ(*impersonated, c.impersonated);
  }
}

TEST(Tokens, InfoOfABadHandleFails) {
  winsim::testing::TempMachine machine;
  auto info = getTokenInfo(reinterpret_cast<HANDLE>(uintptr_t{0x7777}), winapi::kTokenUser);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().windows_code(), static_cast<uint32_t>(ERROR_INVALID_HANDLE));
  auto admin = IsAdminsFromToken(reinterpret_cast<HANDLE>(uintptr_t{0x7777}));
  ASSERT_FALSE(admin.ok());
}

}  // namespace
}  // namespace windows
