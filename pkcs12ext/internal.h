// The reader's inner steps, for its own tests.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "pkcs12ext/pkcs12.h"
#include "pkcs12ext/records.h"

namespace pkcs12ext {

// The password as BMPString bytes, high byte first, ended by two zero bytes.
core::Result<std::vector<uint8_t>> bmpString(std::string_view s);

struct SafeContents {
  std::vector<safeBag> bags;
  std::vector<uint8_t> password;  // the password bytes in use after the MAC check
};
core::Result<SafeContents> getSafeContents(Bytes p12_data, std::vector<uint8_t> password);

core::Status verifyMac(const macData& mac, Bytes message, Bytes password);

// The DER certificate of a certificate bag's value.
core::Result<std::vector<uint8_t>> decodeCertBag(Bytes asn1_data);

core::Result<PrivateKey> decodePkcs8ShroudedKeyBag(Bytes asn1_data, Bytes password);

}  // namespace pkcs12ext
