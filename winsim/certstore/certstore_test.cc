#include "winsim/certstore/certstore.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "winsim/certstore/api.h"
#include "winsim/core/kernel.h"
#include "winsim/core/machine.h"
#include "winsim/registry/api.h"
#include "winsim/testing/temp_machine.h"

namespace winsim::certstore {
namespace {

// A self-signed certificate's DER bytes, distinct per common name.
std::vector<BYTE> MakeCert(const std::string& cn) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509_set_pubkey(x, key);
  X509_sign(x, key, EVP_sha256());
  unsigned char* der = nullptr;
  int n = i2d_X509(x, &der);
  std::vector<BYTE> out(der, der + n);
  OPENSSL_free(der);
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

std::vector<std::vector<BYTE>> Enumerate(HCERTSTORE store) {
  std::vector<std::vector<BYTE>> out;
  PCCERT_CONTEXT c = nullptr;
  while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
    out.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
  }
  return out;
}

HCERTSTORE OpenMachineRoot() {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, u"ROOT");
}

TEST(CertStoreTest, AddedCertificatesPersistInTheRegistryAndEnumerateAfterReopening) {
  winsim::testing::TempMachine machine;
  auto a = MakeCert("a"), b = MakeCert("b");
  HCERTSTORE store = OpenMachineRoot();
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(Enumerate(store).empty());
  PCCERT_CONTEXT added = nullptr;
  ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, a.data(),
                                               static_cast<DWORD>(a.size()), CERT_STORE_ADD_NEW,
                                               &added));
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(std::vector<BYTE>(added->pbCertEncoded, added->pbCertEncoded + added->cbCertEncoded),
            a);
  CertFreeCertificateContext(added);
  // The same certificate again: refused under ADD_NEW, accepted under USE_EXISTING.
  EXPECT_FALSE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, a.data(),
                                                static_cast<DWORD>(a.size()), CERT_STORE_ADD_NEW,
                                                nullptr));
  EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);
  EXPECT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, a.data(),
                                               static_cast<DWORD>(a.size()),
                                               CERT_STORE_ADD_USE_EXISTING, nullptr));
  ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, b.data(),
                                               static_cast<DWORD>(b.size()), CERT_STORE_ADD_NEW,
                                               nullptr));
  EXPECT_EQ(Enumerate(store).size(), 2u);
  ASSERT_TRUE(CertCloseStore(store, 0));

  // Kept where Windows keeps it: a key named by the SHA-1 thumbprint with a "Blob" value.
  unsigned char sha[20];
  unsigned int n = 0;
  EVP_Digest(a.data(), a.size(), sha, &n, EVP_sha1(), nullptr);
  std::u16string thumb;
  for (unsigned char c : sha) {
    const char* d = "0123456789ABCDEF";
    thumb.push_back(static_cast<char16_t>(d[c >> 4]));
    thumb.push_back(static_cast<char16_t>(d[c & 15]));
  }
  DWORD size = 0;
  EXPECT_EQ(RegGetValueW(
                HKEY_LOCAL_MACHINE,
                (u"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\" + thumb).c_str(),
                u"Blob", RRF_RT_REG_BINARY, nullptr, nullptr, &size),
            ERROR_SUCCESS);
  EXPECT_GT(size, a.size());

  HCERTSTORE again = CertOpenSystemStoreW(0, u"root");
  ASSERT_NE(again, nullptr);
  auto certs = Enumerate(again);
  ASSERT_EQ(certs.size(), 2u);
  EXPECT_TRUE((certs[0] == a && certs[1] == b) || (certs[0] == b && certs[1] == a));
  CertCloseStore(again, 0);
}

TEST(CertStoreTest, RefusesWhatWindowsRefuses) {
  winsim::testing::TempMachine machine;
  HCERTSTORE store = OpenMachineRoot();
  ASSERT_NE(store, nullptr);
  std::vector<BYTE> junk = {0x30, 0x03, 0x01, 0x01, 0x00};
  EXPECT_FALSE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, junk.data(),
                                                static_cast<DWORD>(junk.size()), CERT_STORE_ADD_NEW,
                                                nullptr));
  EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
  CertCloseStore(store, 0);
  EXPECT_EQ(CertEnumCertificatesInStore(store, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, u"A\\B"),
            nullptr);
  HCERTSTORE ro =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                    CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, u"ROOT");
  auto a = MakeCert("a");
  EXPECT_FALSE(CertAddEncodedCertificateToStore(
      ro, X509_ASN_ENCODING, a.data(), static_cast<DWORD>(a.size()), CERT_STORE_ADD_NEW, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CertCloseStore(ro, 0);
}

TEST(CertStoreTest, AContextOutlivesItsClosedStore) {
  winsim::testing::TempMachine machine;
  auto a = MakeCert("a");
  HCERTSTORE store = OpenMachineRoot();
  PCCERT_CONTEXT added = nullptr;
  ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, a.data(),
                                               static_cast<DWORD>(a.size()), CERT_STORE_ADD_NEW,
                                               &added));
  CertCloseStore(store, 0);
  EXPECT_EQ(std::vector<BYTE>(added->pbCertEncoded, added->pbCertEncoded + added->cbCertEncoded),
            a);
  CertFreeCertificateContext(added);
}

std::u16string Thumbprint(const std::vector<BYTE>& der) {
  unsigned char sha[20];
  unsigned int n = 0;
  EVP_Digest(der.data(), der.size(), sha, &n, EVP_sha1(), nullptr);
  std::u16string thumb;
  for (unsigned char c : sha) {
    const char* d = "0123456789ABCDEF";
    thumb.push_back(static_cast<char16_t>(d[c >> 4]));
    thumb.push_back(static_cast<char16_t>(d[c & 15]));
  }
  return thumb;
}

std::u16string RootKeyOf(const std::vector<BYTE>& der) {
  return u"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\" + Thumbprint(der);
}

void PutLe32(std::vector<BYTE>& out, DWORD v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

// A stored blob as Windows lays it out: the certificate with a friendly name (property 11).
std::vector<BYTE> BlobWithFriendlyName(const std::vector<BYTE>& der) {
  std::vector<BYTE> blob;
  const std::vector<BYTE> name = {'n', 0, 0, 0};
  for (auto [id, data] : {std::pair<DWORD, const std::vector<BYTE>*>{11, &name}, {32, &der}}) {
    PutLe32(blob, id);
    PutLe32(blob, 1);
    PutLe32(blob, static_cast<DWORD>(data->size()));
    blob.insert(blob.end(), data->begin(), data->end());
  }
  return blob;
}

std::vector<BYTE> StoredBlob(const std::vector<BYTE>& der) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, RootKeyOf(der).c_str(), u"Blob", RRF_RT_REG_BINARY, nullptr,
                   nullptr, &size) != ERROR_SUCCESS) {
    return {};
  }
  std::vector<BYTE> blob(size);
  RegGetValueW(HKEY_LOCAL_MACHINE, RootKeyOf(der).c_str(), u"Blob", RRF_RT_REG_BINARY, nullptr,
               blob.data(), &size);
  return blob;
}

bool HasFriendlyName(const std::vector<BYTE>& blob) {
  static const BYTE kHead[] = {11, 0, 0, 0, 1, 0, 0, 0};
  return std::search(blob.begin(), blob.end(), std::begin(kHead), std::end(kHead)) != blob.end();
}

TEST(CertStoreTest, AContextAddedUnderEachDisposition) {
  winsim::testing::TempMachine machine;
  auto a = MakeCert("a");
  EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, a.data(), 3), nullptr);
  EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
  PCCERT_CONTEXT context = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                        a.data(), static_cast<DWORD>(a.size()));
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(
      std::vector<BYTE>(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded),
      a);
  struct Case {
    DWORD disposition;
    bool ok;
    DWORD error;
    bool keeps_property;
  } cases[] = {
      {CERT_STORE_ADD_NEW, false, static_cast<DWORD>(CRYPT_E_EXISTS), true},
      {CERT_STORE_ADD_USE_EXISTING, true, 0, true},
      {CERT_STORE_ADD_REPLACE_EXISTING, true, 0, false},
      {CERT_STORE_ADD_ALWAYS, true, 0, false},
      {CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES, true, 0, true},
      {6, false, static_cast<DWORD>(E_INVALIDARG), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disposition);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, RootKeyOf(a).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    auto blob = BlobWithFriendlyName(a);
    RegSetValueExW(key, u"Blob", 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size()));
    RegCloseKey(key);
    HCERTSTORE store = OpenMachineRoot();
    ASSERT_EQ(Enumerate(store).size(), 1u);
    PCCERT_CONTEXT in_store = nullptr;
    SetLastError(0);
    EXPECT_EQ(CertAddCertificateContextToStore(store, context, c.disposition, &in_store) != FALSE,
              c.ok);
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_EQ(in_store, nullptr);
    } else {
      ASSERT_NE(in_store, nullptr);
      EXPECT_EQ(in_store->cbCertEncoded, a.size());
      CertFreeCertificateContext(in_store);
    }
    EXPECT_EQ(Enumerate(store).size(), 1u);
    CertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG);
    auto stored = StoredBlob(a);
    EXPECT_EQ(HasFriendlyName(stored), c.keeps_property);
    HCERTSTORE again = OpenMachineRoot();
    EXPECT_EQ(Enumerate(again), std::vector<std::vector<BYTE>>{a});
    CertCloseStore(again, 0);
  }
  CertFreeCertificateContext(context);
}

TEST(CertStoreTest, DeletingRemovesTheKeyAndAlwaysFreesTheContext) {
  winsim::testing::TempMachine machine;
  auto a = MakeCert("a"), b = MakeCert("b");
  HCERTSTORE store = OpenMachineRoot();
  for (const auto* der : {&a, &b}) {
    ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der->data(),
                                                 static_cast<DWORD>(der->size()),
                                                 CERT_STORE_ADD_NEW, nullptr));
  }
  CertCloseStore(store, 0);

  // Another account cannot delete from the machine's store; its context is freed all the same
  // (the sanitizer sees a leak otherwise).
  int code = winsim::testing::RunAsUid(winsim::testing::kNobodyUid, [&] {
    HCERTSTORE s = OpenMachineRoot();
    PCCERT_CONTEXT first = CertEnumCertificatesInStore(s, nullptr);
    if (first == nullptr) return 2;
    BOOL ok = CertDeleteCertificateFromStore(CertDuplicateCertificateContext(first));
    DWORD error = GetLastError();
    CertFreeCertificateContext(first);
    CertCloseStore(s, 0);
    return !ok && error == static_cast<DWORD>(ERROR_ACCESS_DENIED) ? 0 : 1;
  });
  EXPECT_EQ(code, 0);

  store = OpenMachineRoot();
  PCCERT_CONTEXT c = nullptr;
  while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
    if (std::vector<BYTE>(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded) == a) break;
  }
  ASSERT_NE(c, nullptr);
  PCCERT_CONTEXT duplicate = CertDuplicateCertificateContext(c);
  EXPECT_EQ(duplicate, c);
  CertFreeCertificateContext(c);
  EXPECT_TRUE(CertDeleteCertificateFromStore(duplicate));
  EXPECT_EQ(Enumerate(store), std::vector<std::vector<BYTE>>{b});
  CertCloseStore(store, 0);
  EXPECT_TRUE(StoredBlob(a).empty());
  HCERTSTORE again = OpenMachineRoot();
  EXPECT_EQ(Enumerate(again), std::vector<std::vector<BYTE>>{b});
  CertCloseStore(again, 0);

  HCERTSTORE ro =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                    CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, u"ROOT");
  PCCERT_CONTEXT only = CertEnumCertificatesInStore(ro, nullptr);
  ASSERT_NE(only, nullptr);
  EXPECT_FALSE(CertDeleteCertificateFromStore(only));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CertCloseStore(ro, 0);
  EXPECT_FALSE(StoredBlob(b).empty());
}

TEST(CertStoreTest, ControlHashAndTheUsersStores) {
  winsim::testing::TempMachine machine;
  HCERTSTORE store = OpenMachineRoot();
  EXPECT_TRUE(CertControlStore(store, 0, CERT_STORE_CTRL_AUTO_RESYNC, nullptr));
  EXPECT_FALSE(CertControlStore(store, 0, CERT_STORE_CTRL_RESYNC, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  CertCloseStore(store, 0);
  EXPECT_FALSE(CertControlStore(store, 0, CERT_STORE_CTRL_AUTO_RESYNC, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  auto a = MakeCert("a");
  unsigned char want[20];
  unsigned int n = 0;
  EVP_Digest(a.data(), a.size(), want, &n, EVP_sha1(), nullptr);
  for (ALG_ID alg : {0u, static_cast<ALG_ID>(CALG_SHA1)}) {
    BYTE hash[20] = {};
    DWORD size = sizeof(hash);
    ASSERT_TRUE(
        CryptHashCertificate(0, alg, 0, a.data(), static_cast<DWORD>(a.size()), hash, &size));
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(std::memcmp(hash, want, 20), 0);
  }
  DWORD size = 0;
  EXPECT_TRUE(
      CryptHashCertificate(0, 0, 0, a.data(), static_cast<DWORD>(a.size()), nullptr, &size));
  EXPECT_EQ(size, 20u);
  BYTE small[19];
  size = sizeof(small);
  EXPECT_FALSE(CryptHashCertificate(0, 0, 0, a.data(), static_cast<DWORD>(a.size()), small, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(size, 20u);
  BYTE hash[32];
  size = sizeof(hash);
  EXPECT_FALSE(CryptHashCertificate(0, 0x800C /* SHA-256 */, 0, a.data(),
                                    static_cast<DWORD>(a.size()), hash, &size));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);

  // A user's own stores are not kept here: only its "Root" opens (the machine's roots).
  EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"My"),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(CertOpenSystemStoreW(0, u"MY"), nullptr);
  HCERTSTORE user_root =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"Root");
  EXPECT_NE(user_root, nullptr);
  CertCloseStore(user_root, 0);

  // What the system binds by name is exported.
  HMODULE crypt32 = LoadLibraryW(u"crypt32.dll");
  ASSERT_NE(crypt32, nullptr);
  for (const char* name :
       {"CertOpenStore", "CertControlStore", "CertDuplicateCertificateContext",
        "CertDeleteCertificateFromStore", "CryptHashCertificate", "CertCreateCertificateContext",
        "CertAddCertificateContextToStore", "CertEnumCertificatesInStore", "CertCloseStore",
        "CertFreeCertificateContext"}) {
    EXPECT_NE(GetProcAddress(crypt32, name), nullptr) << name;
  }
}

TEST(CertStoreTest, InitTrustsEveryCertificateOfThePemFiles) {
  testing::TempDir temp;
  const std::filesystem::path& dir = temp.path();
  std::string pem;
  std::vector<std::vector<BYTE>> want = {MakeCert("one"), MakeCert("two")};
  for (const auto& der : want) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, x);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    pem.append(data, static_cast<size_t>(len));
    BIO_free(bio);
    X509_free(x);
  }
  std::ofstream(dir / "ca.pem") << pem;
  std::ofstream(dir / "empty.pem") << "nothing here\n";
  {
    InitOptions options;
    options.trust = {dir / "ca.pem"};
    winsim::testing::TempMachine machine(options);
    HCERTSTORE store = OpenMachineRoot();
    EXPECT_EQ(Enumerate(store).size(), 2u);
    CertCloseStore(store, 0);
    EXPECT_FALSE(TrustPemFile(dir / "empty.pem").ok());
    EXPECT_FALSE(TrustPemFile(dir / "absent.pem").ok());
  }
  // A machine whose trust file is missing is not made half-way.
  auto root = dir / "machine";
  SetRootForTesting(root);
  InitOptions missing;
  missing.trust = {dir / "absent.pem"};
  EXPECT_FALSE(InitMachine(missing).ok());
  EXPECT_FALSE(std::filesystem::exists(root));
}

}  // namespace
}  // namespace winsim::certstore
