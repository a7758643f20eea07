// The stand-in cloud's certificate authority: a CA made at start and the server certificates it
// issues for loopback names, so clients trust the cloud only through the machine's root store.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace cloudsim {

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

struct KeyPair {
  X509Ptr cert;
  PkeyPtr key;
};

class CertificateAuthority {
 public:
  // A new CA with an EC P-256 key, valid from an hour ago for ten years.
  static core::Result<CertificateAuthority> Generate(const std::string& common_name);

  // A server certificate for the given DNS names and IP addresses, with an EC P-256 key or,
  // when `rsa` is set, an RSA 2048-bit key (certificate pinning takes RSA keys only).
  core::Result<KeyPair> Issue(const std::string& common_name,
                              const std::vector<std::string>& dns_names,
                              const std::vector<std::string>& ip_addresses, bool rsa = false) const;

  std::string CertPem() const;
  std::vector<unsigned char> CertDer() const;
  X509* cert() const { return ca_.cert.get(); }

 private:
  KeyPair ca_;
};

std::string ToPem(X509* cert);

}  // namespace cloudsim
