#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "credprovider/credential.h"
#include "credprovider/fields.h"
#include "credprovider/testing/recording_events.h"
#include "credprovider/util.h"
#include "winsim/testing/temp_machine.h"
#include "winsim/tool/commands.h"

namespace credprovider {
namespace {

using testing::Narrow;
using winsim::testing::TempMachine;

void SetValue(const WCHAR* key, const WCHAR* name, DWORD type, const void* data, DWORD size) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                            nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(h, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(h);
}
void SetDword(const WCHAR* key, const WCHAR* name, DWORD v) { SetValue(key, name, REG_DWORD, &v, 4); }
void SetString(const WCHAR* key, const WCHAR* name, const WString& v) {
  SetValue(key, name, REG_SZ, v.c_str(), static_cast<DWORD>((v.size() + 1) * sizeof(WCHAR)));
}

TEST(Util, SwitchesFallBackToTheirDefaults) {
  TempMachine machine;
  EXPECT_TRUE(Util::GetAgentRegistryBoolean(WSTR("FilterOthers"), true));
  EXPECT_TRUE(Util::GetAgentRegistryBoolean(WSTR("RemoteCredsToUs"), true));
  EXPECT_EQ(Util::GetAgentRegistryDword(WSTR("PipeConnectTimeout"), 15000), 15000u);
  EXPECT_TRUE(Util::GetUserOursValue(WSTR("bob")).empty());
  EXPECT_TRUE(Util::GetExcludedCredProviders().empty());
  EXPECT_FALSE(Util::IsDontDisplayLastUserName());
  EXPECT_TRUE(Util::GetSymantecCredProvId().empty());
  SetDword(kAgentKey, WSTR("FilterOthers"), 0);
  SetDword(kAgentKey, WSTR("RemoteCredsToUs"), 2);
  SetString(kAgentKey, WSTR("PipeConnectTimeout"), WSTR("AB"));  // a plain read takes any type
  BYTE two[2] = {0x34, 0x12};
  SetValue(kAgentKey, WSTR("Short"), REG_BINARY, two, 2);
  EXPECT_FALSE(Util::GetAgentRegistryBoolean(WSTR("FilterOthers"), true));
  EXPECT_TRUE(Util::GetAgentRegistryBoolean(WSTR("RemoteCredsToUs"), false));
  EXPECT_EQ(Util::GetAgentRegistryDword(WSTR("PipeConnectTimeout"), 15000), 0x00420041u);
  EXPECT_EQ(Util::GetAgentRegistryDword(WSTR("Short"), 9), 0x1234u);
}

TEST(Util, ExcludedProvidersPolicyFirst) {
  TempMachine machine;
  SetString(kAgentKey, WSTR("ExcludedCredProviders"), WSTR(",{A},,{B}, {C},"));
  std::vector<WString> expected = {WSTR("{A}"), WSTR("{B}"), WSTR(" {C}")};
  EXPECT_EQ(Util::GetExcludedCredProviders(), expected);
  SetString(kPolicyKey, WSTR("ExcludedCredProviders"), WSTR(""));
  EXPECT_TRUE(Util::GetExcludedCredProviders().empty());
}

TEST(Util, CloudUserOfALocalAccount) {
  TempMachine machine;
  SetString(kAgentKey, WSTR("user-ours-bob"), WSTR("\"alice@example.com\""));
  for (const WCHAR* name : {WSTR(".\\bob"), WSTR("winsim-pc\\bob"), WSTR("WINSIM-PC\\BOB"), WSTR("bob")}) {
    EXPECT_EQ(Util::GetCloudUserName(name), WString(WSTR("alice@example.com"))) << Narrow(name);
  }
  for (const WCHAR* name : {WSTR("OTHER\\bob"), WSTR("bob@example.com"), WSTR("carol")}) {
    EXPECT_TRUE(Util::GetCloudUserName(name).empty()) << Narrow(name);
  }
  SetString(kAgentKey, WSTR("user-ours-carol"), WSTR("plain"));
  EXPECT_EQ(Util::GetUserOursValue(WSTR("carol")), WString(WSTR("plain")));
  SetString(kAgentKey, WSTR("user-ours-dan"), WSTR("\"\""));
  EXPECT_TRUE(Util::GetUserOursValue(WSTR("dan")).empty());
}

TEST(Util, SessionsComputerNamesAndProviders) {
  TempMachine machine;
  EXPECT_TRUE(Util::GetSessionUserFullName(1).empty());
  EXPECT_FALSE(Util::AnySessionHasUser());
  ASSERT_EQ(winsim::tool::SessionCommand({"logon", "1", "WINSIM-PC\\bob"}), 0);
  EXPECT_EQ(Util::GetSessionUserFullName(1), WString(WSTR("WINSIM-PC\\bob")));
  EXPECT_TRUE(Util::AnySessionHasUser());
  EXPECT_EQ(Util::GetComputerNetbiosName(), WString(WSTR("WINSIM-PC")));
  const WCHAR* providers =
      WSTR("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Providers\\");
  SetString((WString(providers) + WSTR("{1111}")).c_str(), nullptr, WSTR("Other"));
  SetString((WString(providers) + WSTR("{2222}")).c_str(), nullptr, WSTR("EEDCREDENTIALPROVIDER"));
  EXPECT_EQ(Util::GetSymantecCredProvId(), WString(WSTR("{2222}")));
  EXPECT_EQ(Util::Utf8ToWide("\xC3\xA9"), WString(WSTR("\u00e9")));
  EXPECT_TRUE(Util::WideToUtf8(WString()).empty());
}

struct NameCase {
  const WCHAR* name;
  const WCHAR* user;
  const WCHAR* domain;  // null: none
  const WCHAR* upn;
};

void ExpectParse(MfaCredential& tile, const NameCase& c) {
  tile.Initialize(CPUS_LOGON, s_rgCredProvFieldDescriptors, s_rgFieldStatePairs, false, false,
                  false, false, c.name, nullptr, nullptr);
  PWSTR user = nullptr, domain = nullptr, upn = nullptr;
  tile.ParseUsername(&user, &domain, &upn);
  EXPECT_EQ(WString(user), WString(c.user)) << Narrow(c.name);
  if (c.domain == nullptr) {
    EXPECT_EQ(domain, nullptr) << Narrow(c.name);
  } else {
    EXPECT_EQ(WString(domain ? domain : WSTR("<null>")), WString(c.domain)) << Narrow(c.name);
  }
  EXPECT_EQ(WString(upn), WString(c.upn)) << Narrow(c.name);
  CoTaskMemFree(user);
  CoTaskMemFree(domain);
  CoTaskMemFree(upn);
}

TEST(Names, OnAWorkgroupMachine) {
  TempMachine machine;
  auto* tile = new MfaCredential;
  EXPECT_EQ(tile->NormalizeUsername(WSTR("bob")), WString(WSTR("bob")));
  for (const NameCase& c : {NameCase{WSTR("DOM\\bob"), WSTR("bob"), WSTR("DOM"), WSTR("bob@DOM")},
                            NameCase{WSTR(".\\bob"), WSTR("bob"), WSTR("."), WSTR("bob@.")},
                            NameCase{WSTR("bob@x.com"), WSTR("bob@x.com"), nullptr, WSTR("bob@x.com")},
                            NameCase{WSTR("bob"), WSTR("bob"), WSTR("WINSIM-PC"), WSTR("bob@WINSIM-PC")}}) {
    ExpectParse(*tile, c);
  }
  EXPECT_EQ(MfaCredential::DisplayName(WSTR(".\\bob")), WString(WSTR("bob")));
  EXPECT_EQ(MfaCredential::DisplayName(WSTR("DOM\\bob")), WString(WSTR("DOM\\bob")));
  EXPECT_EQ(MfaCredential::DisplayName(WSTR("a.\\b")), WString(WSTR("a.\\b")));
  EXPECT_EQ(MfaCredential::DisplayName(WSTR(".")), WString(WSTR(".")));
  tile->Release();
}

TEST(Names, OnADomainMachine) {
  winsim::InitOptions options;
  options.domain_netbios = "CORP";
  options.domain_fqdn = "corp.example.com";
  TempMachine machine(options);
  auto* tile = new MfaCredential;
  EXPECT_EQ(tile->NormalizeUsername(WSTR("bob")), WString(WSTR("bob@corp.example.com")));
  for (const WCHAR* kept : {WSTR("CORP\\bob"), WSTR(".\\bob"), WSTR("bob@else.com")}) {
    EXPECT_EQ(tile->NormalizeUsername(kept), WString(kept));
  }
  // Names that came with remote credentials stay as they are.
  tile->Initialize(CPUS_LOGON, s_rgCredProvFieldDescriptors, s_rgFieldStatePairs, false, false,
                   true, false, WSTR("bob"), WSTR("pw"), nullptr);
  EXPECT_EQ(tile->NormalizeUsername(WSTR("bob")), WString(WSTR("bob")));
  ExpectParse(*tile, {WSTR("bob"), WSTR("bob"), WSTR("WINSIM-PC"), WSTR("bob@WINSIM-PC")});
  tile->Release();
}

}  // namespace
}  // namespace credprovider
