#include "winsim/lsa/lsa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "core/utf.h"
#include "platform/win32.h"
#include "winsim/accounts/accounts.h"
#include "winsim/eventlog/eventlog.h"
#include "winsim/lsa/records.h"
#include "winsim/testing/temp_machine.h"

namespace {

TEST(Lsa, PackagesHaveFixedIds) {
  HANDLE lsa = nullptr;
  ASSERT_EQ(LsaConnectUntrusted(&lsa), STATUS_SUCCESS);
  char name[] = "Negotiate";
  LSA_STRING s{9, 10, name};
  ULONG id = 0;
  EXPECT_EQ(LsaLookupAuthenticationPackage(lsa, &s, &id), STATUS_SUCCESS);
  EXPECT_EQ(id, 3u);
  char other[] = "Negotiator";
  LSA_STRING o{10, 11, other};
  EXPECT_EQ(LsaLookupAuthenticationPackage(lsa, &o, &id), STATUS_NO_SUCH_PACKAGE);
  LSA_STRING bad{9, 8, name};
  EXPECT_EQ(LsaLookupAuthenticationPackage(lsa, &bad, &id), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(LsaDeregisterLogonProcess(lsa), STATUS_SUCCESS);
  EXPECT_EQ(LsaLookupAuthenticationPackage(lsa, &s, &id), STATUS_INVALID_HANDLE);
  EXPECT_EQ(HRESULT_FROM_NT(STATUS_NO_SUCH_PACKAGE), static_cast<HRESULT>(0xD00000FE));
}

TEST(Lsa, RecordsHaveTheSixtyFourBitLayout) {
  EXPECT_EQ(sizeof(UNICODE_STRING), 16u);
  EXPECT_EQ(offsetof(KERB_INTERACTIVE_UNLOCK_LOGON, Logon.UserName), 24u);
  EXPECT_EQ(offsetof(KERB_INTERACTIVE_UNLOCK_LOGON, LogonId), 56u);
  EXPECT_EQ(sizeof(KERB_INTERACTIVE_UNLOCK_LOGON), 64u);
  EXPECT_EQ(offsetof(KERB_CHANGEPASSWORD_REQUEST, Impersonating), 72u);
  EXPECT_EQ(sizeof(KERB_CHANGEPASSWORD_REQUEST), 80u);
}

std::u16string Protect(BOOL as_self, const std::u16string& text, CRED_PROTECTION_TYPE* type) {
  std::u16string in = text;
  DWORD chars = 0;
  EXPECT_FALSE(
      CredProtectW(as_self, in.data(), static_cast<DWORD>(in.size() + 1), nullptr, &chars, type));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::u16string out(chars, u'\0');
  EXPECT_TRUE(CredProtectW(as_self, in.data(), static_cast<DWORD>(in.size() + 1), out.data(),
                           &chars, type));
  out.resize(chars > 0 ? chars - 1 : 0);
  return out;
}

TEST(CredProtect, OnlyTheSystemOpensAProtectedText) {
  winsim::testing::TempMachine machine;
  CRED_PROTECTION_TYPE type = CredUnprotected;
  std::u16string sealed = Protect(FALSE, u"p\u00e4ss", &type);
  EXPECT_EQ(type, CredTrustedProtection);
  EXPECT_EQ(sealed.rfind(u"@@D", 0), 0u);
  EXPECT_EQ(sealed.find(u"p\u00e4ss"), std::u16string::npos);
  CRED_PROTECTION_TYPE seen = CredUnprotected;
  ASSERT_TRUE(CredIsProtectedW(sealed.data(), &seen));
  EXPECT_EQ(seen, CredTrustedProtection);
  std::u16string plain = u"plain";
  ASSERT_TRUE(CredIsProtectedW(plain.data(), &seen));
  EXPECT_EQ(seen, CredUnprotected);

  char16_t out[64];
  DWORD chars = 64;
  ASSERT_TRUE(
      CredUnprotectW(FALSE, sealed.data(), static_cast<DWORD>(sealed.size() + 1), out, &chars));
  EXPECT_EQ(std::u16string(out), u"p\u00e4ss");
  EXPECT_EQ(chars, 5u);
  int status = winsim::testing::RunAsUid(winsim::testing::kNobodyUid, [&] {
    char16_t mine[64];
    DWORD n = 64;
    std::u16string copy = sealed;
    if (CredUnprotectW(FALSE, copy.data(), static_cast<DWORD>(copy.size() + 1), mine, &n)) return 1;
    return GetLastError() == ERROR_ACCESS_DENIED ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
}

// A packed record: the header, then the texts at the offsets the header names.
std::vector<uint8_t> Packed(uint32_t type, size_t header, const std::vector<std::u16string>& texts,
                            bool by_address = false) {
  size_t size = header;
  for (const auto& t : texts) size += t.size() * 2;
  std::vector<uint8_t> out(size, 0);
  std::memcpy(out.data(), &type, 4);
  size_t at = header;
  for (size_t i = 0; i < texts.size(); ++i) {
    uint16_t bytes = static_cast<uint16_t>(texts[i].size() * 2);
    uint64_t buffer = by_address ? reinterpret_cast<uintptr_t>(out.data()) + at : at;
    std::memcpy(out.data() + 8 + 16 * i, &bytes, 2);
    std::memcpy(out.data() + 10 + 16 * i, &bytes, 2);
    std::memcpy(out.data() + 16 + 16 * i, &buffer, 8);
    std::memcpy(out.data() + at, texts[i].data(), bytes);
    at += bytes;
  }
  return out;
}

TEST(LsaRecords, TextsByOffsetOrAddressMustLieInside) {
  auto packed = Packed(2, 64, {u"DEMO", u"bob", u"pw"});
  auto r = winsim::lsa::ReadInteractiveLogon(packed.data(), packed.size());
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->domain, u"DEMO");
  EXPECT_EQ(r->user, u"bob");
  EXPECT_EQ(r->password, u"pw");
  auto addressed = Packed(2, 56, {u"", u"bob", u"pw"}, true);
  r = winsim::lsa::ReadInteractiveLogon(addressed.data(), addressed.size());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->user, u"bob");
  // Out of bounds: a text past the end, a length above its maximum, an odd length, a short
  // record, an unlock record without its logon id, another message type.
  auto past = packed;
  uint64_t far = packed.size() - 2;
  std::memcpy(past.data() + 48, &far, 8);
  auto above = packed;
  above[42] = 2;
  auto odd = packed;
  odd[40] = 3;
  odd[42] = 3;
  auto unlock = Packed(7, 56, {u"", u"bob", u""});
  auto other = Packed(5, 64, {u"", u"bob", u""});
  for (const auto* bad : {&past, &above, &odd, &unlock, &other}) {
    EXPECT_FALSE(winsim::lsa::ReadInteractiveLogon(bad->data(), bad->size()).ok());
  }
  EXPECT_FALSE(winsim::lsa::ReadInteractiveLogon(packed.data(), 40).ok());
  auto s4u = Packed(12, 40, {u"bob@corp.example", u""});
  auto s = winsim::lsa::ReadS4uLogon(s4u.data(), s4u.size());
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->upn, u"bob@corp.example");
  auto change = Packed(7, 80, {u"", u"bob", u"old", u"new"});
  auto c = winsim::lsa::ReadChangePassword(change.data(), change.size());
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->new_password, u"new");
}

struct Logon {
  NTSTATUS status = 0;
  NTSTATUS substatus = 0;
  HANDLE token = nullptr;
};

Logon LogOn(ULONG package, SECURITY_LOGON_TYPE type, std::vector<uint8_t> record) {
  HANDLE lsa = nullptr;
  EXPECT_EQ(LsaConnectUntrusted(&lsa), STATUS_SUCCESS);
  char origin_text[] = "test";
  LSA_STRING origin{4, 4, origin_text};
  TOKEN_SOURCE source{};
  PVOID profile = nullptr;
  ULONG profile_bytes = 0;
  LUID id{};
  QUOTA_LIMITS quotas{};
  Logon out;
  out.status = LsaLogonUser(lsa, &origin, type, package, record.data(),
                            static_cast<ULONG>(record.size()), nullptr, &source, &profile,
                            &profile_bytes, &id, &out.token, &quotas, &out.substatus);
  if (profile != nullptr) {
    EXPECT_EQ(LsaFreeReturnBuffer(profile), STATUS_SUCCESS);
  }
  EXPECT_EQ(LsaFreeReturnBuffer(profile), STATUS_INVALID_PARAMETER);
  LsaDeregisterLogonProcess(lsa);
  EXPECT_EQ(winsim::lsa::OutstandingReturnBuffers(), 0u);
  return out;
}

std::vector<std::string> Groups(HANDLE token) {
  std::vector<BYTE> info(4096);
  DWORD bytes = 0;
  EXPECT_TRUE(GetTokenInformation(token, TokenGroups, info.data(), 4096, &bytes));
  auto* groups = reinterpret_cast<TOKEN_GROUPS*>(info.data());
  std::vector<std::string> out;
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    LPWSTR text = nullptr;
    ConvertSidToStringSidW(groups->Groups[i].Sid, &text);
    out.push_back(core::Utf16ZToUtf8(text));
    LocalFree(text);
  }
  return out;
}

void Password(const std::string& name, const std::string& password) {
  auto st = name.find('\\') != std::string::npos
                ? winsim::accounts::SetDomainPassword(name, password)
                : winsim::accounts::SetPassword(name, password);
  ASSERT_TRUE(st.ok()) << st.error().text();
}

class LsaLogonTest : public ::testing::Test {
 protected:
  static winsim::InitOptions Joined() {
    winsim::InitOptions o;
    o.computer = "DEMO-PC";
    o.domain_netbios = "CORP";
    o.domain_fqdn = "corp.example";
    return o;
  }
  void SetUp() override {
    winsim::accounts::NewUser bob;
    bob.name = "bob";
    ASSERT_TRUE(winsim::accounts::CreateUser(bob).ok());
    ASSERT_TRUE(winsim::accounts::AddMember("Users", winsim::accounts::FindUser("bob")->sid).ok());
    Password("bob", "bob-pw");
    auto dave = winsim::accounts::CreateDomainUser("dave");
    ASSERT_TRUE(dave.ok());
    dave_sid_ = dave->sid;
    Password("CORP\\dave", "dave-pw");
  }
  winsim::testing::TempMachine machine_{Joined()};
  std::string dave_sid_;
};

TEST_F(LsaLogonTest, InteractiveOutcomes) {
  auto bob = winsim::accounts::FindUser("bob");
  struct Case {
    const char* name;
    std::u16string domain, user, password;
    uint32_t restrictions;
    NTSTATUS status, substatus;
  } cases[] = {
      {"local by .", u".", u"bob", u"bob-pw", 0, STATUS_SUCCESS, 0},
      {"local by computer name", u"demo-pc", u"bob", u"bob-pw", 0, STATUS_SUCCESS, 0},
      {"bare local", u"", u"bob", u"bob-pw", 0, STATUS_SUCCESS, 0},
      {"directory", u"CORP", u"dave", u"dave-pw", 0, STATUS_SUCCESS, 0},
      {"directory by principal name", u"", u"dave@corp.example", u"dave-pw", 0, STATUS_SUCCESS, 0},
      {"directory by NetBIOS principal name", u"", u"dave@corp", u"dave-pw", 0, STATUS_SUCCESS, 0},
      {"other principal name", u"", u"dave@elsewhere", u"dave-pw", 0, STATUS_LOGON_FAILURE,
       STATUS_NO_SUCH_USER},
      {"bare directory", u"", u"dave", u"dave-pw", 0, STATUS_SUCCESS, 0},
      {"wrong password", u".", u"bob", u"Bob-pw", 0, STATUS_LOGON_FAILURE, STATUS_WRONG_PASSWORD},
      {"no such user", u".", u"eve", u"x", 0, STATUS_LOGON_FAILURE, STATUS_NO_SUCH_USER},
      {"other domain", u"ELSEWHERE", u"bob", u"bob-pw", 0, STATUS_LOGON_FAILURE,
       STATUS_NO_SUCH_USER},
      {"must change", u".", u"bob", u"bob-pw", winsim::accounts::kMustChangePassword,
       STATUS_PASSWORD_MUST_CHANGE, 0},
      {"expired", u".", u"bob", u"bob-pw", winsim::accounts::kPasswordExpired,
       STATUS_ACCOUNT_RESTRICTION, STATUS_PASSWORD_EXPIRED},
      {"disabled", u".", u"bob", u"bob-pw", winsim::accounts::kAccountDisabled,
       STATUS_ACCOUNT_RESTRICTION, STATUS_ACCOUNT_DISABLED},
      {"disabled, wrong password", u".", u"bob", u"x", winsim::accounts::kAccountDisabled,
       STATUS_LOGON_FAILURE, STATUS_WRONG_PASSWORD},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(winsim::accounts::SetLogonRestrictions(bob->sid, c.restrictions).ok());
    Logon l = LogOn(3, Interactive, Packed(2, 64, {c.domain, c.user, c.password}));
    EXPECT_EQ(l.status, c.status) << c.name;
    EXPECT_EQ(l.substatus, c.substatus) << c.name;
    EXPECT_EQ(l.token != nullptr, c.status == STATUS_SUCCESS) << c.name;
    if (l.token != nullptr) CloseHandle(l.token);
  }
  // Each logon is audited with its type.
  auto events = winsim::ReadEventLog(std::string("Security"));
  ASSERT_TRUE(events.ok());
  ASSERT_EQ(events->size(), std::size(cases));
  EXPECT_EQ((*events)[0].event_id, 4624u);
  EXPECT_EQ((*events)[0].strings[0], "DEMO-PC\\bob");
  EXPECT_EQ((*events)[0].strings[1], "2");
  EXPECT_EQ((*events)[6].event_id, 4625u);
  EXPECT_EQ(LogOn(3, Interactive, Packed(2, 64, {u"", u"bob", u""}, false)).status,
            STATUS_LOGON_FAILURE);
  auto broken = Packed(2, 64, {u"", u"bob", u"bob-pw"});
  broken.resize(70);
  EXPECT_EQ(LogOn(3, Interactive, broken).status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(LogOn(9, Interactive, broken).status, STATUS_NO_SUCH_PACKAGE);
}

TEST_F(LsaLogonTest, AProtectedPasswordAndAnUnlock) {
  CRED_PROTECTION_TYPE type;
  std::u16string sealed = Protect(FALSE, u"bob-pw", &type);
  Logon l = LogOn(3, Interactive, Packed(2, 64, {u"", u"bob", sealed}));
  EXPECT_EQ(l.status, STATUS_SUCCESS);
  CloseHandle(l.token);
  l = LogOn(3, Unlock, Packed(7, 64, {u"", u"bob", u"bob-pw"}));
  EXPECT_EQ(l.status, STATUS_SUCCESS);
  CloseHandle(l.token);
}

TEST_F(LsaLogonTest, TokensHoldTheirGroups) {
  ASSERT_TRUE(winsim::accounts::AddMember("Administrators", "S-1-5-4").ok());
  Logon l = LogOn(3, Interactive, Packed(2, 64, {u"CORP", u"dave", u"dave-pw"}));
  ASSERT_EQ(l.status, STATUS_SUCCESS);
  auto groups = Groups(l.token);
  std::string domain_users = dave_sid_.substr(0, dave_sid_.rfind('-')) + "-513";
  for (const std::string& sid :
       {std::string("S-1-1-0"), domain_users, std::string("S-1-5-11"), std::string("S-1-5-4"),
        std::string("S-1-5-32-545"), std::string("S-1-5-32-544")}) {
    EXPECT_NE(std::find(groups.begin(), groups.end(), sid), groups.end()) << sid;
  }
  CloseHandle(l.token);
  // A network logon has NETWORK in place of INTERACTIVE, so the listing of INTERACTIVE does
  // not give it Administrators.
  Logon s4u = LogOn(2, Network, Packed(12, 40, {u"dave@CORP", u""}));
  ASSERT_EQ(s4u.status, STATUS_SUCCESS);
  groups = Groups(s4u.token);
  EXPECT_NE(std::find(groups.begin(), groups.end(), "S-1-5-2"), groups.end());
  EXPECT_EQ(std::find(groups.begin(), groups.end(), "S-1-5-32-544"), groups.end());
  CloseHandle(s4u.token);
  // A remote logon needs Administrators or Remote Desktop Users.
  ASSERT_TRUE(winsim::accounts::RemoveMember("Administrators", "S-1-5-4").ok());
  EXPECT_EQ(LogOn(3, RemoteInteractive, Packed(2, 64, {u"", u"bob", u"bob-pw"})).status,
            STATUS_LOGON_TYPE_NOT_GRANTED);
  ASSERT_TRUE(
      winsim::accounts::AddMember("Remote Desktop Users", winsim::accounts::FindUser("bob")->sid)
          .ok());
  l = LogOn(3, RemoteInteractive, Packed(2, 64, {u"", u"bob", u"bob-pw"}));
  EXPECT_EQ(l.status, STATUS_SUCCESS);
  groups = Groups(l.token);
  EXPECT_NE(std::find(groups.begin(), groups.end(), "S-1-5-14"), groups.end());
  CloseHandle(l.token);
}

TEST_F(LsaLogonTest, S4uOnlyForTheDomain) {
  EXPECT_EQ(LogOn(2, Network, Packed(12, 40, {u"bob@DEMO-PC", u""})).status,
            STATUS_NO_LOGON_SERVERS);
  EXPECT_EQ(LogOn(2, Network, Packed(12, 40, {u"eve@corp.example", u""})).status,
            STATUS_LOGON_FAILURE);
  // Kerberos takes no interactive record here, Negotiate no S4U record.
  EXPECT_EQ(LogOn(2, Interactive, Packed(12, 40, {u"dave@CORP", u""})).status,
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(LogOn(3, Network, Packed(2, 64, {u"", u"bob", u"bob-pw"})).status,
            STATUS_INVALID_PARAMETER);
}

TEST_F(LsaLogonTest, PasswordChangeAndTheSystemOnly) {
  auto bob = winsim::accounts::FindUser("bob");
  ASSERT_TRUE(
      winsim::accounts::SetLogonRestrictions(bob->sid, winsim::accounts::kMustChangePassword).ok());
  HANDLE lsa = nullptr;
  ASSERT_EQ(LsaConnectUntrusted(&lsa), STATUS_SUCCESS);
  auto change = [&](const std::u16string& old_password) {
    auto record = Packed(7, 80, {u"DEMO-PC", u"bob", old_password, u"New-pw1"});
    PVOID reply = nullptr;
    ULONG reply_bytes = 0;
    NTSTATUS protocol = -1;
    EXPECT_EQ(LsaCallAuthenticationPackage(lsa, 3, record.data(), static_cast<ULONG>(record.size()),
                                           &reply, &reply_bytes, &protocol),
              STATUS_SUCCESS);
    EXPECT_EQ(reply, nullptr);
    return protocol;
  };
  EXPECT_EQ(change(u"wrong"), STATUS_WRONG_PASSWORD);
  EXPECT_EQ(change(u"bob-pw"), STATUS_SUCCESS);
  EXPECT_EQ(*winsim::accounts::LogonRestrictions(bob->sid), 0u);
  EXPECT_EQ(LogOn(3, Interactive, Packed(2, 64, {u"", u"bob", u"New-pw1"})).status, STATUS_SUCCESS);
  int status = winsim::testing::RunAsUid(winsim::testing::kNobodyUid, [&] {
    HANDLE mine = nullptr;
    if (LsaConnectUntrusted(&mine) != STATUS_SUCCESS) return 1;
    Logon l = LogOn(3, Interactive, Packed(2, 64, {u"", u"bob", u"New-pw1"}));
    return l.status == STATUS_ACCESS_DENIED ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  LsaDeregisterLogonProcess(lsa);
}

TEST(Lsa, WellKnownAdministrators) {
  winsim::testing::TempMachine machine;
  BYTE domain[68], admin[68];
  DWORD bytes = sizeof domain;
  PSID parsed = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-5-21-1-2-3", &parsed));
  EXPECT_FALSE(CreateWellKnownSid(WinAccountAdministratorSid, nullptr, admin, &bytes));
  bytes = sizeof admin;
  ASSERT_TRUE(CreateWellKnownSid(WinAccountAdministratorSid, parsed, admin, &bytes));
  EXPECT_TRUE(IsWellKnownSid(admin, WinAccountAdministratorSid));
  EXPECT_FALSE(IsWellKnownSid(parsed, WinAccountAdministratorSid));
  LocalFree(parsed);
  (void)domain;
}

}  // namespace
