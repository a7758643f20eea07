// The Windows platform of the vesk feature on the stand-in: the machine's Root store, the
// browser settings in a user's real hive (logged on and not), the user's certificate files.
#include "vesk/platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/utf.h"
#include "platform/windows/regkey.h"
#include "vesk/cert.h"
#include "vesk/records.h"
#include "vesk/testing/fixtures.h"
#include "winsim/certstore/certstore.h"
#include "winsim/core/machine.h"
#include "winsim/testing/temp_machine.h"

#ifndef VESK_TEST_BRAND
#define VESK_TEST_BRAND "Marvalen"
#endif

namespace vesk {
namespace {

using testing::AddUserWithProfile;
using testing::RootThumbprints;
using testing::SetUserDword;
using testing::SetUserString;
using testing::UserDword;
using testing::UserString;
using testing::UserSubkeys;
using testing::UserValueNames;

constexpr char kHost[] = "vesk.tenant.example";
constexpr char kEntry[] =
    R"({"_company":")" VESK_TEST_BRAND
    R"(","filter":{"ISSUER":{"CN":"Tenant Vesk CA"}},"pattern":"https://vesk.tenant.example"})";

std::string HostKey(const std::string& host) { return std::string(kZoneDomainsKey) + "\\" + host; }

// The user's settings changed through one context, as the flow does it.
class Browser {
 public:
  explicit Browser(const std::string& sid) {
    auto c = platform_.CreateVeskSettingContext(sid);
    EXPECT_TRUE(c.ok()) << c.error().text();
    if (c.ok()) context_ = std::move(*c);
  }
  ~Browser() {
    if (context_) platform_.DestroyVeskSettingContext(*context_);
  }
  core::Status Apply(const veskConfigSetting& s) {
    RETURN_IF_ERROR(platform_.AddGoggleBrowserSettings(*context_, s));
    return platform_.AddPlatformRelatedBroswerSettings(*context_, s);
  }
  core::Status Remove() {
    RETURN_IF_ERROR(platform_.RemoveGoggleBrowserSettings(*context_, {}));
    return platform_.RemovePlatformRelatedBroswerSettings(*context_, {});
  }

 private:
  platformConcrete platform_;
  std::unique_ptr<browserSetContext> context_;
};

core::Status Apply(const std::string& sid, const veskConfigSetting& s) {
  return Browser(sid).Apply(s);
}
core::Status Remove(const std::string& sid) { return Browser(sid).Remove(); }

bool UsersHas(const std::string& sid) {
  return windows::RegKey::Open(HKEY_USERS, core::Utf8ToUtf16(sid), KEY_READ).ok();
}

void ExpectPrivilegeCounts(int n) {
  EXPECT_EQ(windows::RegistryPrivilegeCount("SeBackupPrivilege"), n);
  EXPECT_EQ(windows::RegistryPrivilegeCount("SeRestorePrivilege"), n);
}

class BrowserSettings : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    sid_ = AddUserWithProfile("alice");
    if (GetParam()) logged_on_ = std::make_unique<testing::LoggedOn>(sid_);
  }
  void TearDown() override { logged_on_.reset(); }

  winsim::testing::TempMachine machine_;
  std::string sid_;
  std::unique_ptr<testing::LoggedOn> logged_on_;
};

TEST_P(BrowserSettings, ChromeRulesOfOthersStayAndOursIsNumberedInTheFirstGap) {
  const veskConfigSetting setting(kHost, "Tenant Vesk CA");
  EXPECT_EQ(setting.GenerateGoogleJson(), kEntry);
  SetUserString(sid_, kChromeKey, "1", R"({"pattern":"https://a.example","filter":{}})");
  SetUserString(sid_, kChromeKey, "2", "not json");
  // The brand in another case.
  SetUserString(sid_, kChromeKey, "4",
                std::string(VESK_TEST_BRAND) == "Marvalen" ? R"({"_company":"marvalen"})"
                                                           : R"({"_company":"quessard"})");
  SetUserDword(sid_, kChromeKey, "5", 1);

  {
    Browser browser(sid_);
    // A logged-on user's key is opened as it is; another user's hive is loaded for the while.
    ExpectPrivilegeCounts(GetParam() ? 0 : 1);
    EXPECT_TRUE(UsersHas(sid_));
    ASSERT_TRUE(browser.Apply(setting).ok());
  }
  ExpectPrivilegeCounts(0);
  EXPECT_EQ(UsersHas(sid_), GetParam());  // unloaded again unless the user is logged on
  EXPECT_EQ(UserString(sid_, kChromeKey, "3"), kEntry);
  // Again: ours goes first, so the gap is taken again; the others are never touched.
  ASSERT_TRUE(Apply(sid_, setting).ok());
  EXPECT_EQ(UserString(sid_, kChromeKey, "3"), kEntry);
  EXPECT_EQ(UserValueNames(sid_, kChromeKey).size(), 5u);
  EXPECT_EQ(UserString(sid_, kChromeKey, "2"), "not json");
  EXPECT_EQ(UserDword(sid_, kChromeKey, "5"), 1u);

  ASSERT_TRUE(Remove(sid_).ok());
  EXPECT_EQ(UserString(sid_, kChromeKey, "3"), std::nullopt);
  EXPECT_EQ(UserValueNames(sid_, kChromeKey).size(), 4u);
  ExpectPrivilegeCounts(0);
}

TEST_P(BrowserSettings, OurChromeRuleAtOneIsReplacedAtOne) {
  SetUserString(sid_, kChromeKey, "1",
                R"({"_company":")" VESK_TEST_BRAND R"(","pattern":"https://old.example"})");
  ASSERT_TRUE(Apply(sid_, veskConfigSetting(kHost, "Tenant Vesk CA")).ok());
  EXPECT_EQ(UserValueNames(sid_, kChromeKey), std::vector<std::string>{"1"});
  EXPECT_EQ(UserString(sid_, kChromeKey, "1"), kEntry);
}

TEST_P(BrowserSettings, TheTrustedZoneKeepsTheUsersOwnValue) {
  const std::string zone = kTrustedZoneKey;
  SetUserDword(sid_, zone, "1A04", 3);
  // A key of the user's own for another host, and one for the vesk host without the marker.
  SetUserDword(sid_, HostKey("other.example"), "https", 2);
  SetUserDword(sid_, HostKey(kHost), "http", 1);
  const veskConfigSetting setting(kHost, "Tenant Vesk CA");
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(Apply(sid_, setting).ok());
    EXPECT_EQ(UserDword(sid_, zone, "1A04"), 0u);
    EXPECT_EQ(UserDword(sid_, zone, "1A04_Backup"), 3u);
    EXPECT_EQ(UserDword(sid_, HostKey(kHost), "https"), 2u);
    EXPECT_EQ(UserString(sid_, HostKey(kHost), "Type-Value"), VESK_TEST_BRAND);
  }
  EXPECT_EQ(UserSubkeys(sid_, kZoneDomainsKey), (std::vector<std::string>{"other.example", kHost}));

  ASSERT_TRUE(Remove(sid_).ok());
  EXPECT_EQ(UserDword(sid_, zone, "1A04"), 3u);
  EXPECT_EQ(UserDword(sid_, zone, "1A04_Backup"), std::nullopt);
  // The vesk host's key carried the marker from the first apply on, so it went with the rest.
  EXPECT_EQ(UserSubkeys(sid_, kZoneDomainsKey), std::vector<std::string>{"other.example"});

  // Removing again finds no backup: "1A04" stays as it is.
  SetUserDword(sid_, zone, "1A04", 1);
  ASSERT_TRUE(Remove(sid_).ok());
  EXPECT_EQ(UserDword(sid_, zone, "1A04"), 1u);
  ExpectPrivilegeCounts(0);
}

TEST_P(BrowserSettings, AUserWithoutAValueGetsZeroBack) {
  ASSERT_TRUE(Apply(sid_, veskConfigSetting(kHost, "Tenant Vesk CA")).ok());
  EXPECT_EQ(UserDword(sid_, kTrustedZoneKey, "1A04_Backup"), 0u);
  ASSERT_TRUE(Remove(sid_).ok());
  EXPECT_EQ(UserDword(sid_, kTrustedZoneKey, "1A04"), 0u);
  EXPECT_EQ(UserDword(sid_, kTrustedZoneKey, "1A04_Backup"), std::nullopt);
}

TEST_P(BrowserSettings, AHostNameFromTheCloudNamesOneKey) {
  // A NUL ends the key's name where Windows reads it: "\0x" would name Domains itself.
  for (const std::string& host : {std::string(), std::string("a\\b"), std::string("\0x", 2),
                                  std::string("x\0", 2), std::string(256, 'h')}) {
    EXPECT_FALSE(Apply(sid_, veskConfigSetting(host, "Tenant Vesk CA")).ok()) << host;
  }
  EXPECT_TRUE(UserSubkeys(sid_, kZoneDomainsKey).empty());
  EXPECT_EQ(UserDword(sid_, kZoneDomainsKey, "https"), std::nullopt);
  EXPECT_EQ(UserString(sid_, kZoneDomainsKey, "Type-Value"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(LoggedOnAndNot, BrowserSettings, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "LoggedOn" : "NotLoggedOn"; });

TEST(BrowserContext, FailsWithoutAProfileAndGivesThePrivilegesBack) {
  winsim::testing::TempMachine machine;
  platformConcrete platform;
  auto context = platform.CreateVeskSettingContext("S-1-5-21-1-2-3-1009");
  EXPECT_FALSE(context.ok());
  ExpectPrivilegeCounts(0);
}

TEST(GooglePattern, OnlyOurCompanyInItsOwnCase) {
  veskConfigSetting s;
  struct Case {
    std::string text;
    bool ours;
  } cases[] = {
      {R"({"_company":")" VESK_TEST_BRAND R"("})", true},
      {R"({"pattern":"x","_company":")" VESK_TEST_BRAND R"("})", true},
      {R"({"_company":"MARVALEN"})", false},
      {R"({"_company":["Marvalen"]})", false},
      {R"(["_company"])", false},
      {"", false},
      {"{", false},
  };
  for (const auto& c : cases) EXPECT_EQ(s.CheckGooglePattern(c.text), c.ours) << c.text;
}

// The tenant's CA out of a fixture bundle.
Certificate TenantCa(const char* fixture = "alice.p12") {
  auto info = AnalysisVeskPkcs12(testing::Fixture(fixture), "");
  EXPECT_TRUE(info.ok() && info->CACert);
  return std::move(*info->CACert);
}

TEST(RootStore, InstallReinstallFindAndRemove) {
  winsim::testing::TempMachine machine;
  platformConcrete platform;
  Certificate ca = TenantCa(), other = TenantCa("other_ca.p12");
  const std::string thumbprint = GetThumbprint(ca);
  // An empty store cannot be searched.
  EXPECT_FALSE(platform.GetCA(thumbprint).ok());

  ASSERT_TRUE(platform.InstallCA(&ca).ok());
  ASSERT_TRUE(platform.InstallCA(&ca).ok());  // again: still one
  ASSERT_TRUE(platform.InstallCA(&other).ok());
  EXPECT_EQ(RootThumbprints().size(), 2u);
  EXPECT_FALSE(platform.InstallCA(nullptr).ok());

  auto found = platform.GetCA(thumbprint);
  ASSERT_TRUE(found.ok() && *found);
  EXPECT_EQ((*found)->der, ca.der);
  std::string upper = thumbprint;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto none = platform.GetCA(upper);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);

  // Upper case or unknown: nothing changes, no error.
  for (const std::string& t : {upper, std::string(40, 'a')}) {
    ASSERT_TRUE(platform.RemoveCA(t).ok());
    EXPECT_EQ(RootThumbprints().size(), 2u);
  }
  ASSERT_TRUE(platform.RemoveCA(thumbprint).ok());
  EXPECT_EQ(RootThumbprints(), std::vector<std::string>{GetThumbprint(other)});
}

TEST(RootStore, AnotherAccountCannotInstall) {
  winsim::testing::TempMachine machine;
  Certificate ca = TenantCa();
  int code = winsim::testing::RunAsUid(winsim::testing::kNobodyUid, [&] {
    platformConcrete platform;
    return platform.InstallCA(&ca).ok() ? 1 : 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(RootThumbprints().empty());
}

TEST(UserCertificate, OnlyTheFileOfTheThumbprintGoes) {
  winsim::testing::TempMachine machine;
  platformConcrete platform;
  const uid_t kAliceUid = 4101;
  std::string sid = AddUserWithProfile("alice", kAliceUid);
  // No personal store yet: a failure the caller only logs.
  EXPECT_FALSE(platform.RemoveUserCert(sid, "aa").ok());
  EXPECT_FALSE(platform.RemoveUserCert("S-1-5-21-1-2-3-1009", "aa").ok());

  Certificate user = TenantCa();  // any certificate will do
  std::string written;
  int code = winsim::testing::RunAsUid(kAliceUid, [&] {
    auto path = winsim::certstore::AddUserCertificateFile(user.der);
    return path.ok() ? 0 : 1;
  });
  ASSERT_EQ(code, 0);
  const std::filesystem::path folder =
      winsim::MapWindowsPath(std::string("C:\\Users\\alice\\") + kUserCertificatesFolder);
  std::string thumbprint = GetThumbprint(user);
  std::string upper = thumbprint;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(std::filesystem::exists(folder / upper));
  std::ofstream(folder / "other") << "x";

  ASSERT_TRUE(platform.RemoveUserCert(sid, thumbprint).ok());
  EXPECT_FALSE(std::filesystem::exists(folder / upper));
  EXPECT_TRUE(std::filesystem::exists(folder / "other"));
}

TEST(UserCertificate, ALinkOutOfTheProfileIsNotFollowed) {
  winsim::testing::TempMachine machine;
  platformConcrete platform;
  std::string sid = AddUserWithProfile("alice");
  const std::filesystem::path profile = winsim::MapWindowsPath("C:\\Users\\alice");
  const std::filesystem::path elsewhere = winsim::MapWindowsPath("C:\\Windows\\Important");
  std::filesystem::create_directories(elsewhere);
  const std::string name(40, 'A');
  std::ofstream(elsewhere / name) << "x";
  std::filesystem::create_directories(profile / "AppData/Roaming/Microsoft/SystemCertificates/My");
  std::filesystem::create_directory_symlink(
      elsewhere, profile / "AppData/Roaming/Microsoft/SystemCertificates/My/Certificates");
  EXPECT_FALSE(platform.RemoveUserCert(sid, std::string(40, 'a')).ok());
  EXPECT_TRUE(std::filesystem::exists(elsewhere / name));
}

}  // namespace
}  // namespace vesk
