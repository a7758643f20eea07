#include "cloudsim/ca.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "core/format.h"

namespace cloudsim {
namespace {

PkeyPtr NewEcKey() { return PkeyPtr(EVP_EC_gen("P-256")); }

bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

core::Result<X509Ptr> NewCert(const std::string& cn, EVP_PKEY* subject_key) {
  X509Ptr cert(X509_new());
  if (!cert) return core::Error("X509_new failed");
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
  X509_set_pubkey(cert.get(), subject_key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return cert;
}

}  // namespace

core::Result<CertificateAuthority> CertificateAuthority::Generate(const std::string& common_name) {
  CertificateAuthority ca;
  ca.ca_.key = NewEcKey();
  if (!ca.ca_.key) return core::Error("generating the CA key failed");
  ASSIGN_OR_RETURN(ca.ca_.cert, NewCert(common_name, ca.ca_.key.get()));
  X509* c = ca.ca_.cert.get();
  X509_set_issuer_name(c, X509_get_subject_name(c));
  if (!AddExtension(c, c, NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !AddExtension(c, c, NID_subject_key_identifier, "hash")) {
    return core::Error("adding CA extensions failed");
  }
  if (X509_sign(c, ca.ca_.key.get(), EVP_sha256()) == 0)
    return core::Error("signing the CA failed");
  return ca;
}

core::Result<KeyPair> CertificateAuthority::Issue(const std::string& common_name,
                                                  const std::vector<std::string>& dns_names,
                                                  const std::vector<std::string>& ips,
                                                  bool rsa) const {
  KeyPair pair;
  pair.key = rsa ? PkeyPtr(EVP_RSA_gen(2048)) : NewEcKey();
  if (!pair.key) return core::Error("generating a server key failed");
  ASSIGN_OR_RETURN(pair.cert, NewCert(common_name, pair.key.get()));
  X509* c = pair.cert.get();
  X509_set_issuer_name(c, X509_get_subject_name(ca_.cert.get()));
  std::string san;
  for (const auto& d : dns_names) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
  for (const auto& ip : ips) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
  if (!AddExtension(c, ca_.cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(c, ca_.cert.get(), NID_key_usage, "critical,digitalSignature") ||
      !AddExtension(c, ca_.cert.get(), NID_ext_key_usage, "serverAuth") ||
      !AddExtension(c, ca_.cert.get(), NID_authority_key_identifier, "keyid:always") ||
      (!san.empty() && !AddExtension(c, ca_.cert.get(), NID_subject_alt_name, san))) {
    return core::Error("adding server certificate extensions failed");
  }
  if (X509_sign(c, ca_.key.get(), EVP_sha256()) == 0) {
    return core::Error("signing the server certificate failed");
  }
  return pair;
}

std::string ToPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, n);
  BIO_free(bio);
  return pem;
}

std::string CertificateAuthority::CertPem() const { return ToPem(ca_.cert.get()); }

std::vector<unsigned char> CertificateAuthority::CertDer() const {
  int n = i2d_X509(ca_.cert.get(), nullptr);
  std::vector<unsigned char> der(n > 0 ? n : 0);
  unsigned char* p = der.data();
  if (n > 0) i2d_X509(ca_.cert.get(), &p);
  return der;
}

}  // namespace cloudsim
