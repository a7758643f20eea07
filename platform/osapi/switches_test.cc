// Built for each brand: the class id follows the brand the test is linked with.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/utf.h"
#include "platform/brand/brand.h"
#include "platform/osapi/osapi.h"
#include "platform/osapi/test_log.h"
#include "platform/windows/regkey.h"
#include "winsim/testing/temp_machine.h"

namespace osapi {
namespace {

using winsim::testing::TempMachine;

const WString kProviders =
    WSTR("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Providers\\");
const WString kFilters = WSTR(
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Provider Filters\\");
constexpr char kOther[] = "{60B78E88-EAD8-445C-9CFD-0B87F74EA6CD}";

WString Own() { return core::Utf8ToUtf16(CredentialProviderClassId()); }

// Absent key: nullopt; key without the value: -1.
std::optional<int64_t> Disabled(const WString& path) {
  auto key = windows::RegKey::Open(HKEY_LOCAL_MACHINE, path, KEY_QUERY_VALUE);
  if (!key.ok()) return std::nullopt;
  auto v = key->ReadDword(WSTR("Disabled"));
  return v.ok() ? *v : -1;
}

void Seed(const WString& path, std::optional<uint32_t> disabled) {
  auto key = windows::RegKey::Create(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS);
  ASSERT_TRUE(key.ok());
  if (disabled) {
    ASSERT_TRUE(key->WriteDword(WSTR("Disabled"), *disabled).ok());
  }
}

TEST(CredentialProvider, ClassIdFollowsTheBrand) {
  EXPECT_EQ(CredentialProviderClassId(), brand::COMPANY == "Quessard"
                                             ? "{1DAF20DC-B849-4A2C-9BCC-1D2395E15DA2}"
                                             : "{9AF332A3-53CB-4400-A116-86F69585988C}");
}

TEST(CredentialProvider, EnabledWhenProviderOrFilterIsOn) {
  // -2: no key; -1: key without "Disabled"; else the value.
  struct Case {
    int provider, filter;
    bool enabled;
  } cases[] = {{-2, -2, false}, {-1, -2, true}, {0, -2, true}, {1, -2, false},
               {1, 1, false},   {1, 0, true},   {1, -1, true}, {-2, 0, true}};
  for (const auto& c : cases) {
    TempMachine machine;
    WString guid = core::Utf8ToUtf16(kOther);
    auto seed = [](const WString& path, int v) {
      if (v == -2) return;
      Seed(path, v == -1 ? std::nullopt : std::optional<uint32_t>(v));
    };
    seed(kProviders + guid, c.provider);
    seed(kFilters + guid, c.filter);
    auto enabled = IsCredentialProviderEnabled(kOther);
    ASSERT_TRUE(enabled.ok());
    EXPECT_EQ(*enabled, c.enabled) << c.provider << " " << c.filter;
  }
}

TEST(CredentialProvider, SwitchingOnCreatesBothKeys) {
  TempMachine machine;
  ASSERT_TRUE(EnableCredentialProvider(true).ok());
  EXPECT_EQ(Disabled(kProviders + Own()), 0);
  EXPECT_EQ(Disabled(kFilters + Own()), 0);
  EXPECT_TRUE(IsCredentialProviderEnabled(CredentialProviderClassId()).value_or(false));
  ASSERT_TRUE(EnableCredentialProvider(false).ok());
  EXPECT_EQ(Disabled(kProviders + Own()), 1);
  EXPECT_EQ(Disabled(kFilters + Own()), 1);
  EXPECT_FALSE(IsCredentialProviderEnabled(CredentialProviderClassId()).value_or(true));
}

TEST(CredentialProvider, SwitchingOffNeedsBothKeys) {
  struct Case {
    bool provider, filter;
    const char* logged;
  } cases[] = {
      {false, true, "Unable to open Credential Providers Registry: "},
      {true, false, "Unable to open Credential Provider Filters Registry: "},
  };
  for (const auto& c : cases) {
    TempMachine machine;
    testing::TestLog log;
    if (c.provider) Seed(kProviders + Own(), 0);
    if (c.filter) Seed(kFilters + Own(), 0);
    auto st = EnableCredentialProvider(false);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(log.Has(c.logged)) << log.Text();
    // Nothing was changed, and no key was made.
    EXPECT_EQ(Disabled(kProviders + Own()), c.provider ? std::optional<int64_t>(0) : std::nullopt);
    EXPECT_EQ(Disabled(kFilters + Own()), c.filter ? std::optional<int64_t>(0) : std::nullopt);
  }
}

TEST(CredentialProvider, AnotherAccountGetsTheError) {
  TempMachine machine;
  testing::TestLog log;
  int code = winsim::testing::RunAsUid(winsim::testing::kNobodyUid, [] {
    auto st = EnableCredentialProvider(true);
    return !st.ok() && st.error().windows_code() == static_cast<uint32_t>(ERROR_ACCESS_DENIED) ? 0
                                                                                               : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Disabled(kProviders + Own()), std::nullopt);
}

}  // namespace
}  // namespace osapi
