// Reads a password-protected PKCS#12 bundle (integrity MAC with HMAC-SHA1, contents and key
// under pbeWithSHAAnd3-KeyTripleDESCBC or pbeWithSHAAnd40BitRC2-CBC) into its private key and
// every certificate that it holds.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "pkcs12ext/errors.h"

namespace pkcs12ext {

struct X509Free {
  void operator()(X509* x) const;
};
struct EvpPkeyFree {
  void operator()(EVP_PKEY* k) const;
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

struct Certificate {
  std::vector<uint8_t> der;  // the encoding as the bundle holds it
  X509Ptr x509;
};

struct PrivateKey {
  std::vector<uint8_t> pkcs8;  // the decrypted PrivateKeyInfo
  EvpPkeyPtr pkey;
};

struct Bundle {
  PrivateKey private_key;
  std::vector<Certificate> certificates;  // in the order of their bags
};

core::Result<Bundle> Decode(std::span<const uint8_t> pfx_data, std::string_view password);

}  // namespace pkcs12ext
