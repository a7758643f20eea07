// The certificate flow: subject texts and issuer names, bundles analysed, the CA installed,
// and the refresh at logon against a cloud of its own with real user tokens.
#include "vesk/cert.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/logging/testing/log_capture.h"
#include "platform/osapi/osapi.h"
#include "platform/windows/regkey.h"
#include "settings/store.h"
#include "vesk/records.h"
#include "vesk/resource.h"
#include "vesk/testing/cloud.h"
#include "vesk/testing/fixtures.h"
#include "winsim/testing/temp_machine.h"

namespace vesk {
namespace {

using testing::AddUserWithProfile;
using testing::Fixture;
using testing::MarkOwned;
using testing::RootThumbprints;
using Json = nlohmann::json;

pkcs12ext::X509Ptr WithSubject(const std::vector<std::pair<std::string, std::string>>& entries,
                               bool one_rdn = false) {
  pkcs12ext::X509Ptr x(X509_new());
  X509_NAME* name = X509_get_subject_name(x.get());
  bool first = true;
  for (const auto& [field, value] : entries) {
    X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                               one_rdn && !first ? -1 : 0);
    first = false;
  }
  return x;
}

TEST(SubjectText, TypesInOrderLastFirstWithEscapes) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> subject;
    std::string text;
  } cases[] = {
      {{{"CN", "Tenant Vesk CA"}}, "CN=Tenant Vesk CA"},
      {{{"C", "US"},
        {"O", "Org"},
        {"CN", "Name"},
        {"OU", "Unit"},
        {"L", "City"},
        {"ST", "State"},
        {"street", "Main"},
        {"postalCode", "123"},
        {"serialNumber", "S1"}},
       "SERIALNUMBER=S1,CN=Name,OU=Unit,O=Org,POSTALCODE=123,STREET=Main,L=City,ST=State,C=US"},
      // Several values of a type form one component, whatever RDNs they came in.
      {{{"OU", "A"}, {"CN", "x"}, {"OU", "B"}}, "CN=x,OU=A+OU=B"},
      {{{"CN", "a"}, {"CN", "b"}}, "CN=a+CN=b"},
      // Other types are left out.
      {{{"emailAddress", "a@b"}, {"UID", "u"}, {"CN", "x"}}, "CN=x"},
      {{{"CN", "a,b+c\"d\\e<f>g;h"}}, "CN=a\\,b\\+c\\\"d\\\\e\\<f\\>g\\;h"},
      {{{"CN", " lead and trail "}}, "CN=\\ lead and trail\\ "},
      {{{"CN", "#x#"}}, "CN=\\#x#"},
      {{{"CN", "caf\xc3\xa9"}}, "CN=caf\xc3\xa9"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SubjectText(WithSubject(c.subject).get()), c.text);
  }
  EXPECT_EQ(SubjectText(WithSubject({{"O", "a"}, {"CN", "b"}}, true).get()), "CN=b,O=a");
}

TEST(IssuerName, FromTheFirstCommonNameToTheEndOfTheLine) {
  struct Case {
    std::string subject, issuer;
  } cases[] = {
      {"CN=Tenant Vesk CA", "Tenant Vesk CA"},
      {"CN=Tenant Vesk CA,O=Tenant Org", "Tenant Vesk CA,O=Tenant Org"},
      {"SERIALNUMBER=1,CN = \t spaced", "spaced"},
      {"O=Org", "O=Org"},
      {"", ""},
      {"CNX,CN=z", "z"},
      {"CN=first\nsecond", "first"},
      {"CN=", ""},
      {"cn=lower", "cn=lower"},
  };
  for (const auto& c : cases) EXPECT_EQ(getIssuerName(c.subject), c.issuer) << c.subject;
}

std::string ThumbprintOfUser(const std::string& fixture) {
  return AnalysisVeskPkcs12(Fixture(fixture), "")->VeskThumbprint;
}

TEST(Analysis, EachFixture) {
  struct Case {
    const char* fixture;
    std::string ca_subject;
  } cases[] = {
      {"alice.p12", "CN=Tenant Vesk CA"},
      {"bob.p12", "CN=Tenant Vesk CA"},
      {"other_ca.p12", "CN=Other Vesk CA"},
      {"two_users.p12", "CN=Tenant Vesk CA"},
      {"no_ca.p12", ""},
      {"o_after_cn.p12", "CN=Tenant Vesk CA,O=Tenant Org"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto info = AnalysisVeskPkcs12(Fixture(c.fixture), "");
    ASSERT_TRUE(info.ok()) << info.error().text();
    EXPECT_EQ(info->CASubjectName, c.ca_subject);
    EXPECT_EQ(info->VeskThumbprint.size(), 40u);
    EXPECT_EQ(info->CACert.has_value(), !c.ca_subject.empty());
    EXPECT_EQ(info->CAThumbprint, info->CACert ? GetThumbprint(*info->CACert) : "");
    EXPECT_NE(info->VeskThumbprint, info->CAThumbprint);
  }
  // The later of two certificates that are not CAs is the user's: here alice's.
  EXPECT_EQ(ThumbprintOfUser("two_users.p12"), ThumbprintOfUser("alice.p12"));
  EXPECT_EQ(ThumbprintOfUser("no_ca.p12"), ThumbprintOfUser("alice.p12"));
  EXPECT_EQ(getIssuerName(AnalysisVeskPkcs12(Fixture("o_after_cn.p12"), "")->CASubjectName),
            "Tenant Vesk CA,O=Tenant Org");
  EXPECT_FALSE(AnalysisVeskPkcs12(Fixture("alice.p12"), "wrong").ok());
  std::vector<uint8_t> junk = {0x30, 0x03, 0x02, 0x01, 0x03};
  EXPECT_FALSE(AnalysisVeskPkcs12(junk, "").ok());
}

std::string CaSetting() {
  return settings::GetStringSetting(kCaThumbprintSetting).value_or("(absent)");
}

TEST(SystemCertificate, InstalledInPlaceOfAnEarlierOne) {
  winsim::testing::TempMachine machine;
  auto alice = AnalysisVeskPkcs12(Fixture("alice.p12"), "");
  auto other = AnalysisVeskPkcs12(Fixture("other_ca.p12"), "");
  auto none = AnalysisVeskPkcs12(Fixture("no_ca.p12"), "");
  ASSERT_TRUE(alice.ok() && other.ok() && none.ok());

  ASSERT_TRUE(ApplySystemCertificate(*alice).ok());  // never installed before
  EXPECT_EQ(CaSetting(), alice->CAThumbprint);
  ASSERT_TRUE(ApplySystemCertificate(*alice).ok());
  EXPECT_EQ(RootThumbprints(), std::vector<std::string>{alice->CAThumbprint});
  ASSERT_TRUE(ApplySystemCertificate(*other).ok());
  EXPECT_EQ(RootThumbprints(), std::vector<std::string>{other->CAThumbprint});
  EXPECT_EQ(CaSetting(), other->CAThumbprint);

  // A bundle without a CA fails before anything changes.
  auto st = ApplySystemCertificate(*none);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "no CA certificate in the vesk bundle");
  EXPECT_EQ(RootThumbprints(), std::vector<std::string>{other->CAThumbprint});
  EXPECT_EQ(CaSetting(), other->CAThumbprint);
}

TEST(RemoveFeature, ARecordGoesEvenWhenTheUsersRegistryCannotBeOpened) {
  winsim::testing::TempMachine machine;
  logging::testing::LogCapture log("vesk_test.log");
  ASSERT_TRUE(AddRecord("S-1-5-21-1-2-3-1009", "aa").ok());
  ASSERT_TRUE(AddRecord("S-1-5-21-1-2-3-1010", "bb").ok());
  ASSERT_TRUE(RemoveFeature("S-1-5-21-1-2-3-1009", "aa").ok());
  EXPECT_EQ(settings::GetStringSetting(kRecordsSetting).value_or(""), "S-1-5-21-1-2-3-1010|bb");
  std::string lines = log.Read();
  EXPECT_NE(lines.find("Cannot remove the user vesk certifcate 'aa'. Reason"), std::string::npos);
  EXPECT_NE(lines.find("Remove vesk browser setting has problem. Reason"), std::string::npos);
  EXPECT_NE(lines.find("Removing vesk certificate done. cert thumbprint aa"), std::string::npos);
}

// The refresh at logon, against the test's own tenant.
class Refresh : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(settings::SetSetting(kFeatureSetting, false, true).ok());
    bob_ = AddUserWithProfile("bob");
    MarkOwned("bob", "bob@tenant");
  }
  void TearDown() override { testing::ResetPlatformInstancesForTesting(); }
  std::vector<Json> Issued() { return cloud_.device->Requests("/core/IssueVeskUserCert"); }
  size_t HostInfoCalls() { return cloud_.device->Requests("/core/GetVeskHostInfo").size(); }
  void Pend(const std::string& name, uint8_t byte) {
    SetResource(name, VeskResource{{byte}, "", "h"});
  }

  testing::VeskCloud cloud_;
  logging::testing::LogCapture log_{"vesk_refresh_test.log"};
  std::string bob_;
};

TEST_F(Refresh, ALogonMakesTheUsersBundlePending) {
  auto client = cloud_.UserClient("bob@tenant");
  ASSERT_TRUE(UpdateUserResource(client, "bob@tenant").ok());
  auto pending = GetResource(bob_);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->VeskP12, Fixture("bob.p12"));
  EXPECT_EQ(pending->Hostname, "vesk.tenant.example");
  EXPECT_EQ(pending->CertPass, "");
  // The device id goes with the request, the empty password does not.
  ASSERT_EQ(Issued().size(), 1u);
  EXPECT_EQ(Issued()[0], (Json{{"DeviceId", osapi::GetDeviceID()}}));
  EXPECT_FALSE(osapi::GetDeviceID().empty());
  std::string lines = log_.Read();
  EXPECT_NE(lines.find("Vesk host name: vesk.tenant.example"), std::string::npos);
  EXPECT_NE(lines.find("Set vesk resource for username 'bob@tenant'"), std::string::npos);
}

TEST_F(Refresh, OffOrOnAServerNothingIsTouched) {
  auto client = cloud_.UserClient("bob@tenant");
  Pend("bob@tenant", 1);
  ASSERT_TRUE(settings::SetSetting(kFeatureSetting, false, false).ok());
  ASSERT_TRUE(UpdateUserResource(client, "bob@tenant").ok());
  EXPECT_EQ(GetResource(bob_)->VeskP12, std::vector<uint8_t>{1});

  ASSERT_TRUE(settings::SetSetting(kFeatureSetting, false, true).ok());
  auto version = windows::RegKey::Open(
      HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", KEY_ALL_ACCESS);
  ASSERT_TRUE(version.ok() && version->WriteString(u"InstallationType", "Server").ok());
  ASSERT_TRUE(UpdateUserResource(client, "bob@tenant").ok());
  EXPECT_EQ(GetResource(bob_)->VeskP12, std::vector<uint8_t>{1});
  EXPECT_EQ(HostInfoCalls(), 0u);
}

TEST_F(Refresh, WithoutATokenTheSlotIsClearedAndNothingFetched) {
  Pend("bob@tenant", 1);
  ASSERT_TRUE(UpdateUserResource(nullptr, "alice@tenant").ok());
  EXPECT_FALSE(GetResource(bob_));
  EXPECT_EQ(HostInfoCalls(), 0u);
}

TEST_F(Refresh, ARecordedUserKeepsTheCertificateHandedOut) {
  ASSERT_TRUE(AddRecord(bob_, "aa").ok());
  Pend("bob@tenant", 1);
  ASSERT_TRUE(UpdateUserResource(cloud_.UserClient("bob@tenant"), "bob@tenant").ok());
  EXPECT_FALSE(GetResource(bob_));
  EXPECT_TRUE(Issued().empty());
  EXPECT_NE(log_.Read().find("The user 'bob@tenant' has already installed vesk"),
            std::string::npos);
}

TEST_F(Refresh, AChangedIssuerRemovesEveryUsersFeatureAndTheCa) {
  auto bundle = AnalysisVeskPkcs12(Fixture("bob.p12"), "");
  ASSERT_TRUE(ApplySystemCertificate(*bundle).ok());
  ASSERT_TRUE(AddRecord(bob_, bundle->VeskThumbprint).ok());
  ASSERT_TRUE(AddRecord("S-1-5-21-1-2-3-1009", "cc").ok());
  auto client = cloud_.UserClient("bob@tenant");

  // Only the case differs: no change, and bob keeps his certificate.
  auto state = cloud_.DefaultState();
  state.vesk_issuer = "cn=TENANT vesk ca";
  cloud_.SetDevice(state);
  ASSERT_TRUE(UpdateUserResource(client, "bob@tenant").ok());
  EXPECT_NE(settings::GetStringSetting(kRecordsSetting).value_or(""), "");
  EXPECT_TRUE(Issued().empty());

  state.vesk_issuer = "CN=Another Vesk CA";
  cloud_.SetDevice(state);
  ASSERT_TRUE(UpdateUserResource(client, "bob@tenant").ok());
  EXPECT_EQ(settings::GetStringSetting(kRecordsSetting).value_or("(absent)"), "");
  EXPECT_EQ(CaSetting(), "");
  auto roots = RootThumbprints();
  EXPECT_EQ(std::count(roots.begin(), roots.end(), bundle->CAThumbprint), 0);
  EXPECT_TRUE(GetResource(bob_));  // and, unrecorded now, bob gets a new bundle
}

TEST_F(Refresh, ACaGoneFromTheStoreCountsAsChanged) {
  auto bundle = AnalysisVeskPkcs12(Fixture("bob.p12"), "");
  ASSERT_TRUE(AddRecord(bob_, bundle->VeskThumbprint).ok());
  ASSERT_TRUE(settings::SetSetting(kCaThumbprintSetting, false, bundle->CAThumbprint).ok());
  ASSERT_TRUE(UpdateUserResource(cloud_.UserClient("bob@tenant"), "bob@tenant").ok());
  EXPECT_EQ(settings::GetStringSetting(kRecordsSetting).value_or("(absent)"), "");
  EXPECT_EQ(CaSetting(), "");
  EXPECT_TRUE(GetResource(bob_));
}

TEST_F(Refresh, CloudFailuresAreReturnedAndLeaveTheSlotEmpty) {
  auto client = cloud_.UserClient("bob@tenant");
  Pend("bob@tenant", 1);
  cloudsim::Fault refused;
  refused.reply = cloudsim::Reply{500, "no", "text/plain", {}};
  refused.times = 1;
  cloud_.cloud.server->SetFault("/core/IssueVeskUserCert", refused);
  EXPECT_FALSE(UpdateUserResource(client, "bob@tenant").ok());
  EXPECT_FALSE(GetResource(bob_));
  cloud_.cloud.server->SetFault("/core/GetVeskHostInfo",
                                cloudsim::testing::ReplyFault(R"({"success":true,"Result":{}})"));
  EXPECT_FALSE(UpdateUserResource(client, "bob@tenant").ok());
  EXPECT_TRUE(Issued().empty());  // neither time did a bundle come
}

// A host name that cannot name the host's key or the Chrome rule's host is a failed reply: no
// bundle is asked for, none is pending.
TEST_F(Refresh, AHostNameThatNamesNoHostIsAFailure) {
  auto client = cloud_.UserClient("bob@tenant");
  for (const std::string& host : {std::string(), std::string("a\\b"), std::string("\0x", 2)}) {
    Pend("bob@tenant", 1);
    auto state = cloud_.DefaultState();
    state.vesk_host = host;
    cloud_.SetDevice(state);
    auto st = UpdateUserResource(client, "bob@tenant");
    ASSERT_FALSE(st.ok()) << host;
    EXPECT_EQ(st.error().text().rfind("The vesk host name from the cloud is no host name: ", 0),
              0u);
    EXPECT_FALSE(GetResource(bob_));
  }
  EXPECT_TRUE(Issued().empty());
}

// Provisioning gave alice@tenant the account "alice.tenant" because "alice" belongs to another
// cloud user: only alice.tenant's SID gets the bundle, also when the account is made and
// marked after the refresh.
TEST_F(Refresh, TheBundleGoesToTheAccountProvisionedForTheName) {
  std::string alice = AddUserWithProfile("alice");
  MarkOwned("alice", "alice@elsewhere");
  ASSERT_TRUE(
      settings::SetSetting("localuser-map-alice@tenant", false, std::string("alice.tenant")).ok());
  ASSERT_TRUE(UpdateUserResource(cloud_.UserClient("alice@tenant"), "alice@tenant").ok());
  EXPECT_FALSE(GetResource(alice));
  std::string alice_tenant = AddUserWithProfile("alice.tenant");
  EXPECT_FALSE(GetResource(alice_tenant));
  MarkOwned("alice.tenant", "alice@tenant");
  auto pending = GetResource(alice_tenant);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->VeskP12, Fixture("alice.p12"));
  EXPECT_FALSE(GetResource(alice));
}

}  // namespace
}  // namespace vesk
