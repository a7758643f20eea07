#include "pkcs12ext/pkcs12.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "pkcs12ext/internal.h"

namespace pkcs12ext {
namespace {

using V = std::vector<uint8_t>;

V ReadFixture(const std::string& name) {
  std::ifstream in(std::string(OSTREL_SOURCE_DIR) + "/pkcs12ext/testdata/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  return V((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string CommonName(X509* x) {
  char buf[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, buf, sizeof buf);
  return buf;
}

struct FixtureCase {
  const char* file;
  const char* password;
  const char* error;                  // empty: decoded
  std::vector<std::string> subjects;  // common names, in bag order
};

TEST(DecodeTest, Fixtures) {
  const std::vector<std::string> user{"Fixture User", "Fixture Root CA"};
  const FixtureCase cases[] = {
      {"legacy.p12", "fixture", "", user},
      {"des3.p12", "fixture", "", user},
      {"plaincerts.p12", "fixture", "", user},
      {"nomaciter.p12", "fixture", "", user},
      {"emptypass.p12", "", "", user},
      {"unicode.p12", "pässwörd€", "", user},
      {"chain3.p12", "fixture", "", {"Fixture Leaf", "Fixture Intermediate CA", "Fixture Root CA"}},
      {"legacy.p12", "wrong", "pkcs12: decryption password incorrect", {}},
      {"emptypass.p12", "fixture", "pkcs12: decryption password incorrect", {}},
      {"nomac.p12", "fixture", "pkcs12: no MAC in data", {}},
      {"default.p12", "fixture", "pkcs12: unknown digest algorithm: 2.16.840.1.101.3.4.2.1", {}},
      {"nocerts.p12",
       "fixture",
       "pkcs12: expected exactly two items in the authenticated safe",
       {}},
      {"trailing.p12",
       "fixture",
       "pkcs12: error reading P12 data: pkcs12: trailing data found",
       {}},
      {"legacy.p12",
       "fixture\U0001F600",
       "pkcs12: string contains characters that cannot be encoded in UCS-2",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " / " + c.password);
    const V data = ReadFixture(c.file);
    auto bundle = Decode(data, c.password);
    if (*c.error != '\0') {
      ASSERT_FALSE(bundle.ok());
      EXPECT_EQ(bundle.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(bundle.ok()) << bundle.error().text();
    std::vector<std::string> subjects;
    for (const auto& cert : bundle->certificates) {
      subjects.push_back(CommonName(cert.x509.get()));
      // The DER kept is the certificate's own encoding.
      const unsigned char* p = cert.der.data();
      X509Ptr again(d2i_X509(nullptr, &p, static_cast<long>(cert.der.size())));
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(X509_cmp(again.get(), cert.x509.get()), 0);
    }
    EXPECT_EQ(subjects, c.subjects);
    ASSERT_NE(bundle->private_key.pkey, nullptr);
    EXPECT_FALSE(bundle->private_key.pkcs8.empty());
    // The key is the first certificate's: it was decrypted, not just parsed.
    EXPECT_EQ(X509_check_private_key(bundle->certificates.front().x509.get(),
                                     bundle->private_key.pkey.get()),
              1);
  }
}

TEST(DecodeTest, BmpString) {
  struct Case {
    const char* in;
    V want;
  };
  const Case cases[] = {
      {"", {0, 0}},
      {"Beavis", {0, 'B', 0, 'e', 0, 'a', 0, 'v', 0, 'i', 0, 's', 0, 0}},
      {"\xe2\x82\xac", {0x20, 0xac, 0, 0}},          // U+20AC
      {"\xef\xbf\xbf", {0xff, 0xff, 0, 0}},          // U+FFFF, the last one that fits
      {"a\xff", {0, 'a', 0xff, 0xfd, 0, 0}},         // an invalid byte counts as U+FFFD
      {"\xe2\x82", {0xff, 0xfd, 0xff, 0xfd, 0, 0}},  // each byte of a cut sequence too
  };
  for (const auto& c : cases) {
    auto got = bmpString(c.in);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want);
  }
  auto above = bmpString("\xf0\x90\x80\x80");  // U+10000
  ASSERT_FALSE(above.ok());
  EXPECT_EQ(above.error().text(),
            "pkcs12: string contains characters that cannot be encoded in UCS-2");
  // Such a password fails before the bundle is looked at.
  auto decoded = Decode(V{0x30, 0x80}, "x\xf0\x9f\x98\x80");
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().text(),
            "pkcs12: string contains characters that cannot be encoded in UCS-2");
}

// --- Bundles built here, for the structures that the command line never writes. ---

V Tlv(uint8_t tag, const V& contents) {
  V out{tag};
  const size_t n = contents.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    V len;
    for (size_t m = n; m != 0; m >>= 8) len.insert(len.begin(), static_cast<uint8_t>(m));
    out.push_back(static_cast<uint8_t>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}
V Cat(std::initializer_list<V> parts) {
  V out;
  for (const V& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
V Seq(std::initializer_list<V> parts) { return Tlv(0x30, Cat(parts)); }
V Oct(const V& v) { return Tlv(0x04, v); }
V Exp0(const V& v) { return Tlv(0xa0, v); }
V Int(int64_t n) {
  V v;
  do {
    v.insert(v.begin(), static_cast<uint8_t>(n & 0xff));
    n >>= 8;
  } while (n != 0 && n != -1);
  if ((v[0] & 0x80) && n == 0) v.insert(v.begin(), 0);
  return Tlv(0x02, v);
}
V Oid(const char* dotted) {
  ASN1_OBJECT* obj = OBJ_txt2obj(dotted, 1);
  EXPECT_NE(obj, nullptr);
  unsigned char* der = nullptr;
  const int n = i2d_ASN1_OBJECT(obj, &der);
  V out(der, der + n);
  OPENSSL_free(der);
  ASN1_OBJECT_free(obj);
  return out;
}

constexpr char kData[] = "1.2.840.113549.1.7.1";
constexpr char kEncryptedData[] = "1.2.840.113549.1.7.6";
constexpr char kTripleDes[] = "1.2.840.113549.1.12.1.3";
constexpr char kCertBag[] = "1.2.840.113549.1.12.10.1.3";
constexpr char kShroudedKeyBag[] = "1.2.840.113549.1.12.10.1.2";
constexpr char kX509[] = "1.2.840.113549.1.9.22.1";

const V kPassword{0, 't', 0, 'e', 0, 's', 0, 't', 0, 0};  // "test"
const V kSalt{1, 2, 3, 4, 5, 6, 7, 8};

V Derive(const V& password, int id, int iterations, int n) {
  V out(n);
  EXPECT_EQ(
      PKCS12_key_gen_uni(const_cast<uint8_t*>(password.data()), static_cast<int>(password.size()),
                         const_cast<uint8_t*>(kSalt.data()), static_cast<int>(kSalt.size()), id,
                         iterations, n, out.data(), EVP_sha1()),
      1);
  return out;
}

// Triple DES CBC under the password; `pad` false leaves the plain text as it is.
V Encrypt(const V& plain, const V& password, bool pad = true) {
  const V key = Derive(password, 1, 1, 24), iv = Derive(password, 2, 1, 8);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_EncryptInit_ex2(ctx, EVP_des_ede3_cbc(), key.data(), iv.data(), nullptr), 1);
  EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
  V out(plain.size() + 8);
  int n = 0, m = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n + m);
  return out;
}

V TripleDesAlgorithm(int iterations = 1, const char* oid = kTripleDes) {
  return Seq({Oid(oid), Seq({Oct(kSalt), Int(iterations)})});
}

V CertBag(const V& data, const char* type = kX509) {
  return Seq({Oid(kCertBag), Exp0(Seq({Oid(type), Exp0(Oct(data))}))});
}
V KeyBag(const V& pkcs8, const V& password = kPassword, int iterations = 1) {
  return Seq({Oid(kShroudedKeyBag),
              Exp0(Seq({TripleDesAlgorithm(iterations), Oct(Encrypt(pkcs8, password))}))});
}
V DataItem(std::initializer_list<V> bags) { return Seq({Oid(kData), Exp0(Oct(Seq(bags)))}); }
V EncryptedContent(const V& encrypted, int version = 0, const char* alg = kTripleDes) {
  return Seq({Oid(kEncryptedData),
              Exp0(Seq({Int(version),
                        Seq({Oid(kData), TripleDesAlgorithm(1, alg), Tlv(0x80, encrypted)})}))});
}
V EncryptedItem(std::initializer_list<V> bags, const V& password = kPassword) {
  return EncryptedContent(Encrypt(Seq(bags), password));
}

struct PfxOptions {
  int version = 3;
  int mac_iterations = 1;
  const char* content_type = kData;
};
V Pfx(const std::vector<V>& items, const V& password = kPassword, PfxOptions o = {}) {
  V safe_contents;
  for (const V& item : items) safe_contents.insert(safe_contents.end(), item.begin(), item.end());
  const V auth_safe = Tlv(0x30, safe_contents);
  const V key = Derive(password, 3, o.mac_iterations < 1 ? 1 : o.mac_iterations, 20);
  uint8_t mac[20];
  unsigned int n = 0;
  HMAC(EVP_sha1(), key.data(), 20, auth_safe.data(), auth_safe.size(), mac, &n);
  const V mac_data = Seq({Seq({Seq({Oid("1.3.14.3.2.26"), Tlv(0x05, {})}), Oct(V(mac, mac + 20))}),
                          Oct(kSalt), Int(o.mac_iterations)});
  return Seq({Int(o.version), Seq({Oid(o.content_type), Exp0(Oct(auth_safe))}), mac_data});
}

// A certificate pair and key taken from a fixture.
struct Material {
  V cert1, cert2, pkcs8;
};
const Material& GetMaterial() {
  static const Material m = [] {
    Material out;
    const V data = ReadFixture("des3.p12");
    const unsigned char* p = data.data();
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(data.size()));
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    EXPECT_EQ(PKCS12_parse(p12, "fixture", &key, &cert, &ca), 1);
    auto der = [](X509* x) {
      unsigned char* buf = nullptr;
      const int n = i2d_X509(x, &buf);
      V v(buf, buf + n);
      OPENSSL_free(buf);
      return v;
    };
    out.cert1 = der(cert);
    out.cert2 = der(sk_X509_value(ca, 0));
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
    unsigned char* buf = nullptr;
    const int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &buf);
    out.pkcs8.assign(buf, buf + n);
    OPENSSL_free(buf);
    PKCS8_PRIV_KEY_INFO_free(p8);
    sk_X509_pop_free(ca, X509_free);
    X509_free(cert);
    EVP_PKEY_free(key);
    PKCS12_free(p12);
    return out;
  }();
  return m;
}

struct BuiltCase {
  const char* name;
  std::function<V(const Material&)> build;
  const char* error;  // empty: decoded with this many certificates
  size_t certificates = 0;
};

TEST(DecodeTest, BuiltBundles) {
  const char* kBadRc4 = "1.2.840.113549.1.12.1.1";
  const BuiltCase cases[] = {
      {"well formed",
       [](const Material& m) {
         return Pfx(
             {EncryptedItem({CertBag(m.cert1), CertBag(m.cert2)}), DataItem({KeyBag(m.pkcs8)})});
       },
       "", 2},
      {"other bag types are skipped",
       [](const Material& m) {
         const V plain_key = Seq({Oid("1.2.840.113549.1.12.10.1.1"), Exp0(m.pkcs8)});
         const V secret = Seq({Oid("1.2.840.113549.1.12.10.1.5"), Exp0(Oct({1, 2}))});
         return Pfx({DataItem({plain_key, CertBag(m.cert1), secret}), DataItem({KeyBag(m.pkcs8)})});
       },
       "", 1},
      {"version 2",
       [](const Material& m) {
         return Pfx({DataItem({CertBag(m.cert1)}), DataItem({KeyBag(m.pkcs8)})}, kPassword,
                    {.version = 2});
       },
       "pkcs12: can only decode v3 PFX PDU's"},
      {"signed authenticated safe",
       [](const Material& m) {
         return Pfx({DataItem({CertBag(m.cert1)}), DataItem({KeyBag(m.pkcs8)})}, kPassword,
                    {.content_type = "1.2.840.113549.1.7.2"});
       },
       "pkcs12: only password-protected PFX is implemented"},
      {"one item",
       [](const Material& m) {
         return Pfx({DataItem({CertBag(m.cert1), KeyBag(m.pkcs8)})});
       },
       "pkcs12: expected exactly two items in the authenticated safe"},
      {"three items",
       [](const Material& m) {
         return Pfx({DataItem({CertBag(m.cert1)}), DataItem({CertBag(m.cert2)}),
                     DataItem({KeyBag(m.pkcs8)})});
       },
       "pkcs12: expected exactly two items in the authenticated safe"},
      {"unknown content type",
       [](const Material& m) {
         return Pfx(
             {Seq({Oid("1.2.840.113549.1.7.3"), Exp0(Oct({}))}), DataItem({KeyBag(m.pkcs8)})});
       },
       "pkcs12: only data and encryptedData content types are supported in authenticated safe"},
      {"encrypted data version 1",
       [](const Material& m) {
         return Pfx({EncryptedContent(Encrypt(Seq({CertBag(m.cert1)}), kPassword), 1),
                     DataItem({KeyBag(m.pkcs8)})});
       },
       "pkcs12: only version 0 of EncryptedData is supported"},
      {"unsupported algorithm",
       [kBadRc4](const Material& m) {
         return Pfx({EncryptedContent(Encrypt(Seq({CertBag(m.cert1)}), kPassword), 0, kBadRc4),
                     DataItem({KeyBag(m.pkcs8)})});
       },
       "pkcs12: algorithm 1.2.840.113549.1.12.1.1 is not supported"},
      {"empty encrypted data",
       [](const Material& m) {
         return Pfx({EncryptedContent({}), DataItem({KeyBag(m.pkcs8)})});
       },
       "pkcs12: empty encrypted data"},
      {"partial block",
       [](const Material& m) {
         return Pfx({EncryptedContent(V(12, 1)), DataItem({KeyBag(m.pkcs8)})});
       },
       "pkcs12: input is not a multiple of the block size"},
      {"bad padding",
       [](const Material& m) {
         V plain = Seq({CertBag(m.cert1)});
         plain.resize((plain.size() + 15) / 8 * 8, 0x07);
         plain.back() = 0x03;  // claims three bytes of 03
         return Pfx(
             {EncryptedContent(Encrypt(plain, kPassword, false)), DataItem({KeyBag(m.pkcs8)})});
       },
       "pkcs12: decryption error, incorrect padding"},
      {"zero padding",
       [](const Material& m) {
         V plain = Seq({CertBag(m.cert1)});
         plain.resize((plain.size() + 15) / 8 * 8, 0x00);
         return Pfx(
             {EncryptedContent(Encrypt(plain, kPassword, false)), DataItem({KeyBag(m.pkcs8)})});
       },
       "pkcs12: decryption error, incorrect padding"},
      {"padding longer than a block",
       [](const Material& m) {
         V plain = Seq({CertBag(m.cert1)});
         while ((plain.size() + 9) % 8 != 0) plain.push_back(0);
         plain.insert(plain.end(), 9, 0x09);
         return Pfx(
             {EncryptedContent(Encrypt(plain, kPassword, false)), DataItem({KeyBag(m.pkcs8)})});
       },
       "pkcs12: decryption error, incorrect padding"},
      {"two certificates in one bag",
       [](const Material& m) {
         return Pfx({DataItem({CertBag(Cat({m.cert1, m.cert2}))}), DataItem({KeyBag(m.pkcs8)})});
       },
       "pkcs12: expected exactly one certificate in the certBag"},
      {"empty certificate bag",
       [](const Material& m) {
         return Pfx({DataItem({CertBag({})}), DataItem({KeyBag(m.pkcs8)})});
       },
       "pkcs12: expected exactly one certificate in the certBag"},
      {"other certificate type",
       [](const Material& m) {
         return Pfx({DataItem({CertBag(m.cert1, "1.2.840.113549.1.9.22.2")}),
                     DataItem({KeyBag(m.pkcs8)})});
       },
       "pkcs12: only X509 certificates are supported"},
      {"malformed certificate bag",
       [](const Material& m) {
         const V bag = Seq({Oid(kCertBag), Exp0(Seq({Oid(kX509), Oct(m.cert1)}))});
         return Pfx({DataItem({bag}), DataItem({KeyBag(m.pkcs8)})});
       },
       "pkcs12: error decoding cert bag: der: expected [CONTEXT 0], found [UNIVERSAL 4]"},
      {"two key bags",
       [](const Material& m) {
         return Pfx({DataItem({CertBag(m.cert1)}), DataItem({KeyBag(m.pkcs8), KeyBag(m.pkcs8)})});
       },
       "pkcs12: expected exactly one key bag"},
      {"no certificate",
       [](const Material& m) {
         return Pfx({DataItem({}), DataItem({KeyBag(m.pkcs8)})});
       },
       "pkcs12: certificate missing"},
      {"nothing at all",
       [](const Material&) {
         return Pfx({DataItem({}), DataItem({})});
       },
       "pkcs12: certificate missing"},
      {"no key",
       [](const Material& m) {
         return Pfx({DataItem({CertBag(m.cert1)}), DataItem({})});
       },
       "pkcs12: private key missing"},
      {"mac iteration count zero",
       [](const Material& m) {
         return Pfx({DataItem({CertBag(m.cert1)}), DataItem({KeyBag(m.pkcs8)})}, kPassword,
                    {.mac_iterations = 0});
       },
       "pkcs12: iteration count must be at least 1"},
      {"key iteration count negative",
       [](const Material& m) {
         return Pfx({DataItem({CertBag(m.cert1)}), DataItem({KeyBag(m.pkcs8, kPassword, -5)})});
       },
       "pkcs12: error decrypting PKCS#8 shrouded key bag: pkcs12: iteration count must be at "
       "least 1"},
      {"key with a byte after it",
       [](const Material& m) {
         return Pfx({DataItem({CertBag(m.cert1)}), DataItem({KeyBag(Cat({m.pkcs8, {0}}))})});
       },
       "pkcs12: error unmarshaling decrypted private key: pkcs12: trailing data found"},
      {"key bag with a wrong key",
       [](const Material& m) {
         return Pfx({DataItem({CertBag(m.cert1)}), DataItem({KeyBag(m.pkcs8, {0, 'x', 0, 0})})});
       },
       "pkcs12: error decrypting PKCS#8 shrouded key bag: pkcs12: decryption error, incorrect "
       "padding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const V data = c.build(GetMaterial());
    auto bundle = Decode(data, "test");
    if (*c.error == '\0') {
      ASSERT_TRUE(bundle.ok()) << bundle.error().text();
      EXPECT_EQ(bundle->certificates.size(), c.certificates);
      EXPECT_NE(bundle->private_key.pkey, nullptr);
    } else {
      ASSERT_FALSE(bundle.ok());
      EXPECT_EQ(bundle.error().text(), c.error);
    }
    // A failure leaves nothing on OpenSSL's error queue for the next caller to trip over.
    EXPECT_EQ(ERR_peek_error(), 0u);
    ERR_clear_error();
  }
}

TEST(DecodeTest, KeyThatIsNotPkcs8) {
  const Material& m = GetMaterial();
  const V data = Pfx({DataItem({CertBag(m.cert1)}), DataItem({KeyBag(Seq({Int(1), Int(2)}))})});
  auto bundle = Decode(data, "test");
  ASSERT_FALSE(bundle.ok());
  EXPECT_EQ(bundle.error().text().rfind("pkcs12: error parsing PKCS#8 private key: pkcs8: ", 0), 0u)
      << bundle.error().text();
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(DecodeTest, ErrorsKeepTheirIdentity) {
  const Material& m = GetMaterial();
  const V good = Pfx({DataItem({CertBag(m.cert1)}), DataItem({KeyBag(m.pkcs8)})});
  auto wrong = Decode(good, "nope");
  ASSERT_FALSE(wrong.ok());
  EXPECT_TRUE(wrong.error().Is(ErrIncorrectPassword));

  const V bad_key =
      Pfx({DataItem({CertBag(m.cert1)}), DataItem({KeyBag(m.pkcs8, {0, 'x', 0, 0})})});
  auto padding = Decode(bad_key, "test");
  ASSERT_FALSE(padding.ok());
  EXPECT_TRUE(padding.error().Is(ErrDecryption));

  const V one = Pfx({DataItem({CertBag(m.cert1), KeyBag(m.pkcs8)})});
  auto items = Decode(one, "test");
  ASSERT_FALSE(items.ok());
  EXPECT_TRUE(items.error().Is(ErrNotImplemented));
}

// A bundle whose MAC and encryption used no password bytes at all is read with the empty
// password, and its contents are decrypted with no password bytes too.
TEST(DecodeTest, EmptyPasswordAsNoBytes) {
  const Material& m = GetMaterial();
  const V none;
  const V data =
      Pfx({EncryptedItem({CertBag(m.cert1)}, none), DataItem({KeyBag(m.pkcs8, none)})}, none);
  auto bundle = Decode(data, "");
  ASSERT_TRUE(bundle.ok()) << bundle.error().text();
  EXPECT_EQ(bundle->certificates.size(), 1u);

  auto contents = getSafeContents(data, {0, 0});
  ASSERT_TRUE(contents.ok());
  EXPECT_TRUE(contents->password.empty());

  // A non-empty password is never retried as no bytes.
  auto wrong = Decode(data, "x");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().text(), "pkcs12: decryption password incorrect");
}

// The MAC is checked before anything is decrypted: a bundle whose encrypted part is garbage
// still reports the wrong password first.
TEST(DecodeTest, WrongPasswordBeforeDecryption) {
  const Material& m = GetMaterial();
  const V data = Pfx({EncryptedContent(V(12, 1)), DataItem({KeyBag(m.pkcs8)})});
  auto bundle = Decode(data, "other");
  ASSERT_FALSE(bundle.ok());
  EXPECT_EQ(bundle.error().text(), "pkcs12: decryption password incorrect");
}

}  // namespace
}  // namespace pkcs12ext
