// The DER reader, every record parser and the steps after the MAC check (bag decoding,
// decryption and its padding check) over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "pkcs12ext/crypto.h"
#include "pkcs12ext/der.h"
#include "pkcs12ext/internal.h"
#include "pkcs12ext/records.h"

namespace {

// Reads every element of `in`, descending into constructed ones up to a fixed depth.
void Walk(pkcs12ext::der::Bytes in, int depth) {
  pkcs12ext::der::Reader r(in);
  while (!r.empty()) {
    auto e = r.Next();
    if (!e.ok()) return;
    if (e->constructed && depth < 16) Walk(e->contents, depth + 1);
    if (!e->constructed && e->tag == pkcs12ext::der::kTagInteger) {
      (void)pkcs12ext::der::ParseInteger(*e);
    }
    if (!e->constructed && e->tag == pkcs12ext::der::kTagOid) {
      auto oid = pkcs12ext::der::Oid::FromContents(e->contents);
      if (oid.ok()) (void)oid->Dotted();
    }
  }
}

// The iteration count of a key bag's encryption, when it has one.
int64_t KeyBagIterations(pkcs12ext::der::Bytes in) {
  auto info = pkcs12ext::parseEncryptedPrivateKeyInfo(in);
  if (!info.ok()) return 0;
  auto params = pkcs12ext::parsePbeParams(info->AlgorithmIdentifier.Parameters);
  return params.ok() ? params->Iterations : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  Walk(in, 0);
  (void)pkcs12ext::unmarshal(in);
  (void)pkcs12ext::parsePfxPdu(in);
  (void)pkcs12ext::parseContentInfos(in);
  (void)pkcs12ext::parseEncryptedData(in);
  const std::vector<uint8_t> password{0, 'f', 0, 'i', 0, 'x', 0, 't', 0, 'u', 0, 'r', 0, 'e', 0, 0};
  if (auto bags = pkcs12ext::parseSafeBags(in); bags.ok()) {
    for (const auto& bag : *bags) {
      (void)pkcs12ext::decodeCertBag(bag.Value);
      // A large iteration count is only slow.
      if (KeyBagIterations(bag.Value) <= 10000) {
        (void)pkcs12ext::decodePkcs8ShroudedKeyBag(bag.Value, password);
      }
    }
  }
  // Decryption and the padding check with a fixed scheme over the input as cipher text.
  pkcs12ext::encryptedContentInfo eci;
  static const std::vector<uint8_t> kParams{0x30, 0x06, 0x04, 0x01, 0x01, 0x02, 0x01, 0x01};
  eci.ContentEncryptionAlgorithm.Algorithm = size % 2
                                                 ? pkcs12ext::oidPBEWithSHAAnd40BitRC2CBC()
                                                 : pkcs12ext::oidPBEWithSHAAnd3KeyTripleDESCBC();
  eci.ContentEncryptionAlgorithm.Parameters = kParams;
  eci.EncryptedContent = in;
  (void)pkcs12ext::pbDecrypt(eci, password);
  (void)pkcs12ext::parseCertBag(in);
  (void)pkcs12ext::parseEncryptedPrivateKeyInfo(in);
  (void)pkcs12ext::parsePbeParams(in);
  (void)pkcs12ext::parseOctetString(in);
  return 0;
}
