// The bundle's DER records, each read from exactly the fields that its structure defines.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/result.h"
#include "pkcs12ext/der.h"

namespace pkcs12ext {

using der::Bytes;

// One DER value that must fill `in` entirely.
core::Result<der::Element> unmarshal(Bytes in);

struct algorithmIdentifier {
  der::Oid Algorithm;
  Bytes Parameters;  // the whole encoded element; empty when absent
};

struct contentInfo {
  der::Oid ContentType;
  std::optional<Bytes> Content;  // the encoding inside the [0] wrapper
};

struct digestInfo {
  algorithmIdentifier Algorithm;
  Bytes Digest;
};

struct macData {
  digestInfo Mac;
  Bytes MacSalt;
  int64_t Iterations = 1;
};

struct pfxPdu {
  int64_t Version = 0;
  contentInfo AuthSafe;
  std::optional<macData> MacData;
};

// What password-based decryption needs of a record.
class decryptable {
 public:
  virtual ~decryptable() = default;
  virtual const algorithmIdentifier& Algorithm() const = 0;
  virtual Bytes Data() const = 0;
};

struct encryptedContentInfo : decryptable {
  der::Oid ContentType;
  algorithmIdentifier ContentEncryptionAlgorithm;
  Bytes EncryptedContent;

  const algorithmIdentifier& Algorithm() const override { return ContentEncryptionAlgorithm; }
  Bytes Data() const override { return EncryptedContent; }
};

struct encryptedData {
  int64_t Version = 0;
  encryptedContentInfo EncryptedContentInfo;
};

struct pkcs12Attribute {
  der::Oid Id;
  Bytes Value;
};

// Keeps its value's bytes, since a bag may come from decrypted content that does not outlive
// the walk over the authenticated safe.
struct safeBag {
  der::Oid Id;
  std::vector<uint8_t> Value;  // the encoding inside the [0] wrapper
};

struct certBag {
  der::Oid Id;
  Bytes Data;
};

struct encryptedPrivateKeyInfo : decryptable {
  algorithmIdentifier AlgorithmIdentifier;
  Bytes EncryptedData;

  const algorithmIdentifier& Algorithm() const override { return AlgorithmIdentifier; }
  Bytes Data() const override { return EncryptedData; }
};

struct pbeParams {
  Bytes Salt;
  int64_t Iterations = 0;
};

// Each reads one whole DER value (no trailing bytes) as the record.
core::Result<pfxPdu> parsePfxPdu(Bytes in);
core::Result<std::vector<contentInfo>> parseContentInfos(Bytes in);  // SEQUENCE OF
core::Result<encryptedData> parseEncryptedData(Bytes in);
core::Result<std::vector<safeBag>> parseSafeBags(Bytes in);  // SEQUENCE OF
core::Result<certBag> parseCertBag(Bytes in);
core::Result<encryptedPrivateKeyInfo> parseEncryptedPrivateKeyInfo(Bytes in);
core::Result<pbeParams> parsePbeParams(Bytes in);
// An OCTET STRING's contents.
core::Result<Bytes> parseOctetString(Bytes in);

// The identifiers that the reader compares.
const der::Oid& oidDataContentType();
const der::Oid& oidEncryptedDataContentType();
const der::Oid& oidCertBag();
const der::Oid& oidPKCS8ShroundedKeyBag();
const der::Oid& oidCertTypeX509Certificate();
const der::Oid& oidSHA1();
const der::Oid& oidPBEWithSHAAnd3KeyTripleDESCBC();
const der::Oid& oidPBEWithSHAAnd40BitRC2CBC();

}  // namespace pkcs12ext
