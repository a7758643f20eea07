#include "winsim/certstore/certstore.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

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

TEST(CertStoreTest, InitTrustsEveryCertificateOfThePemFiles) {
  auto dir = std::filesystem::temp_directory_path() / ("certstore-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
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
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace winsim::certstore
