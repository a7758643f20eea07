#include "rest/certpinning/certpinning.h"

#include <gtest/gtest.h>

#include "cloudsim/fixture/fixture.h"
#include "rest/cloudclient.h"
#include "settings/store.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace certpinning {
namespace {

using cloudsim::PinEntry;
using cloudsim::PinMode;
using cloudsim::testing::CloudFixture;
using cloudsim::testing::FixtureOptions;

constexpr char kPinPath[] = "/mobile/getsignedservercert";

FixtureOptions Rsa(bool trust = true) {
  FixtureOptions o;
  o.rsa_server_key = true;
  o.trust_ca = trust;
  return o;
}

class PinningTest : public ::testing::Test {
 protected:
  explicit PinningTest(FixtureOptions options = Rsa()) : cloud_(options) {}
  void SetUp() override {
    if (cloudsim::testing::SignerKey(1) == nullptr) GTEST_SKIP() << "this build was given its keys";
    rest::ResetProcessStateForTesting();
    cloud_.server->Handle("POST", "/api/ping", [](const cloudsim::Request&) {
      return cloudsim::EnvelopeReply(true, "", "pong");
    });
  }
  void TearDown() override { rest::ResetProcessStateForTesting(); }
  core::Result<std::shared_ptr<rest::CloudClient>> Client() {
    auto config = std::make_shared<rest::CloudClientConfig>();
    config->Service = cloud_.url();
    return rest::GetAnonymousCloudClient(config);
  }
  core::Status Ping(const std::shared_ptr<rest::CloudClient>& c) {
    auto r = dynamic_cast<rest::CloudClientData*>(c.get())->callBaseAPI("/api/ping", std::nullopt);
    if (!r.ok()) return r.error();
    return core::Ok();
  }
  size_t PinRequests() {
    size_t n = 0;
    for (const auto& r : cloud_.server->Log()) n += r.path == kPinPath;
    return n;
  }
  CloudFixture cloud_;
};

TEST_F(PinningTest, OffUnderTheMainBrandUnlessTheSettingSaysOn) {
  auto c = Client();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(PinRequests(), 0u);
  ASSERT_TRUE(settings::SetSetting("EnableCertPinning", false, true).ok());
  auto pinned = Client();
  ASSERT_TRUE(pinned.ok()) << pinned.error().text();
  EXPECT_EQ(PinRequests(), 1u);
  auto* d = dynamic_cast<rest::CloudClientData*>(pinned->get());
  ASSERT_TRUE(d->client.Client->transport);
  EXPECT_TRUE(d->client.Client->transport->peer_check);
  EXPECT_TRUE(Ping(*pinned).ok());
  // The pin-list fetch carries neither the time-zone header nor a token.
  auto log = cloud_.server->Log();
  EXPECT_EQ(log[0].Header("X-VRIL-SRC").value_or(""), "vimbry-kit");
  EXPECT_FALSE(log[0].Header("X-TZOFF").has_value());
  EXPECT_EQ(log[0].body, "");
}

TEST_F(PinningTest, TheMatrixOfPinLists) {
  ASSERT_TRUE(settings::SetSetting("EnableCertPinning", false, true).ok());
  auto own = cloudsim::PinEntryOf(cloud_.server->cert());
  ASSERT_TRUE(own.ok());
  // Another certificate of the same CA: a key and thumbprint that are not the server's.
  auto other_pair = cloud_.ca->Issue("other", {}, {"127.0.0.1"}, true);
  ASSERT_TRUE(other_pair.ok());
  auto other = cloudsim::PinEntryOf(other_pair->cert.get());
  ASSERT_TRUE(other.ok());
  struct Case {
    const char* what;
    PinMode mode;
    std::vector<PinEntry> entries;  // kCustom
    bool disabled;
    std::string make_error;  // the client is not made; empty: it is
    std::string call_error;  // its call fails with this; empty: succeeds
    bool installed = true;
  };
  const Case cases[] = {
      {"valid list", PinMode::kValid, {}, false, "", ""},
      {"another signer",
       PinMode::kWrongSigner,
       {},
       false,
       "CertPinning : Signned content public key is not expected"},
      {"content changed after signing", PinMode::kTampered, {}, false, "does not verify"},
      {"not base64", PinMode::kNotBase64, {}, false, "illegal base64"},
      {"two signers", PinMode::kTwoSigners, {}, false, "CertPinning : Signer is not correct"},
      {"an EC signer", PinMode::kEcSigner, {}, false, "CertPinning : public key is not RSA format"},
      {"disabled by the cloud", PinMode::kDisabled, {}, false, "", "", false},
      {"disabled, but a key that is not base64",
       PinMode::kCustom,
       {{own->thumbprint, "not base64!"}},
       true,
       "illegal base64"},
      {"an empty list",
       PinMode::kEmpty,
       {},
       false,
       "",
       "CertPinning: No pinned certificate is found"},
      {"key of one entry, thumbprint of another",
       PinMode::kCustom,
       {{own->thumbprint, other->public_key}, {other->thumbprint, own->public_key}},
       false,
       "",
       "CertPinning: No pinned certificate is found"},
      {"thumbprint in lower case matches",
       PinMode::kCustom,
       {{other->thumbprint, other->public_key}, {own->thumbprint, own->public_key}},
       false,
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.mode == PinMode::kCustom) {
      cloud_.tenant->SetPinEntries(c.entries, c.disabled);
    } else {
      cloud_.tenant->SetPinMode(c.mode);
    }
    auto client = Client();
    if (!c.make_error.empty()) {
      ASSERT_FALSE(client.ok());
      EXPECT_NE(client.error().text().find(c.make_error), std::string::npos)
          << client.error().text();
      continue;
    }
    ASSERT_TRUE(client.ok()) << client.error().text();
    auto* d = dynamic_cast<rest::CloudClientData*>(client->get());
    EXPECT_EQ(
        static_cast<bool>(d->client.Client->transport && d->client.Client->transport->peer_check),
        c.installed);
    auto st = Ping(*client);
    if (c.call_error.empty()) {
      EXPECT_TRUE(st.ok()) << st.error().text();
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_NE(st.error().text().find(c.call_error), std::string::npos) << st.error().text();
    }
  }
}

TEST_F(PinningTest, AFailedFetchMeansNoClient) {
  ASSERT_TRUE(settings::SetSetting("EnableCertPinning", false, true).ok());
  cloudsim::Fault f;
  f.reply = cloudsim::Reply{500, "down", "text/plain", {}};
  cloud_.server->SetFault(kPinPath, f);
  auto c = Client();
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().http_status(), 500);
}

class UntrustedPinningTest : public PinningTest {
 protected:
  UntrustedPinningTest() : PinningTest(Rsa(/*trust=*/false)) {}
};

TEST_F(UntrustedPinningTest, PinningValidatesTheChainEvenWhenValidationIsSwitchedOff) {
  ASSERT_TRUE(settings::SetSetting("EnableCertPinning", false, true).ok());
  ASSERT_TRUE(settings::SetSetting("agent.cert.validate", false, false).ok());
  // The pin list itself travels with validation off, so the client is made ...
  auto c = Client();
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_EQ(PinRequests(), 1u);
  // ... but its calls must pass the ordinary validation as well as the pin check.
  auto st = Ping(*c);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text().find("CertPinning"), std::string::npos) << st.error().text();
  cloud_.server->ClearLog();
  // Without pinning, the same untrusted server is reached.
  ASSERT_TRUE(settings::SetSetting("EnableCertPinning", false, false).ok());
  auto plain = Client();
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(Ping(*plain).ok());
}

TEST(PinnedKeysTest, TwoRsa4096KeysInUpperCaseHex) {
  ASSERT_EQ(pinnedSignerKeys().size(), 2u);
  for (const auto& k : pinnedSignerKeys()) {
    EXPECT_EQ(k.size(), 1052u);
    EXPECT_EQ(k.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  }
  EXPECT_NE(pinnedSignerKeys()[0], pinnedSignerKeys()[1]);
}

}  // namespace
}  // namespace certpinning
