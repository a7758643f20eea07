#include "pkcs12ext/pkcs12.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/x509.h>

#include <string>

#include "core/format.h"
#include "core/utf.h"
#include "pkcs12ext/crypto.h"
#include "pkcs12ext/internal.h"
#include "pkcs12ext/pbkdf.h"

namespace pkcs12ext {

const core::Error ErrIncorrectPassword =
    core::Error::Sentinel("pkcs12: decryption password incorrect");
const core::Error ErrDecryption =
    core::Error::Sentinel("pkcs12: decryption error, incorrect padding");
const core::Error ErrNotImplemented = core::Error::Sentinel("pkcs12: not implemented");

core::Error NotImplemented(std::string_view reason) {
  return ErrNotImplemented.WithText("pkcs12: " + std::string(reason));
}

void X509Free::operator()(X509* x) const { X509_free(x); }
void EvpPkeyFree::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }

namespace {

// The parser's own failure as text, taken off OpenSSL's error queue so that it does not
// linger for an unrelated caller.
core::Error OpenSslError(std::string_view what) {
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  if (reason == nullptr) return core::Error(std::string(what));
  return core::Errorf("%s (%s)", what, reason);
}

// Prefixes `err` with `prefix`, keeping it as the cause so that its identity stays visible.
core::Error Prefixed(std::string_view prefix, const core::Error& err) {
  return err.Wrap(std::string(prefix) + err.text());
}

// The certificates concatenated in `data`, each parsed in full.
core::Result<std::vector<Certificate>> ParseCertificates(Bytes data) {
  std::vector<Certificate> out;
  const unsigned char* p = data.data();
  const unsigned char* end = data.data() + data.size();
  while (p < end) {
    const unsigned char* start = p;
    X509Ptr x509(d2i_X509(nullptr, &p, end - p));
    if (x509 == nullptr) return OpenSslError("x509: malformed certificate");
    out.push_back(Certificate{std::vector<uint8_t>(start, p), std::move(x509)});
  }
  return out;
}

}  // namespace

core::Result<std::vector<uint8_t>> bmpString(std::string_view s) {
  const core::WideString units = core::Utf8ToUtf16(s);
  std::vector<uint8_t> out;
  out.reserve(units.size() * 2 + 2);
  for (const core::WideChar u : units) {
    // Only characters above U+FFFF come out as surrogates: invalid input is U+FFFD already.
    if (u >= 0xD800 && u <= 0xDFFF) {
      return core::Error("pkcs12: string contains characters that cannot be encoded in UCS-2");
    }
    out.push_back(static_cast<uint8_t>(u >> 8));
    out.push_back(static_cast<uint8_t>(u));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

core::Status verifyMac(const macData& mac, Bytes message, Bytes password) {
  if (mac.Mac.Algorithm.Algorithm != oidSHA1()) {
    return NotImplemented("unknown digest algorithm: " + mac.Mac.Algorithm.Algorithm.Dotted());
  }
  ASSIGN_OR_RETURN(std::vector<uint8_t> key,
                   pbkdf(kIdMac, mac.MacSalt, password, mac.Iterations, 20));
  uint8_t expected[EVP_MAX_MD_SIZE];
  unsigned int expected_len = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message.data(), message.size(),
           expected, &expected_len) == nullptr) {
    return OpenSslError("pkcs12: HMAC failed");
  }
  if (mac.Mac.Digest.size() != expected_len ||
      CRYPTO_memcmp(mac.Mac.Digest.data(), expected, expected_len) != 0) {
    return ErrIncorrectPassword;
  }
  return core::Ok();
}

core::Result<SafeContents> getSafeContents(Bytes p12_data, std::vector<uint8_t> password) {
  auto pfx = parsePfxPdu(p12_data);
  if (!pfx.ok()) return Prefixed("pkcs12: error reading P12 data: ", pfx.error());
  if (pfx->Version != 3) return NotImplemented("can only decode v3 PFX PDU's");
  if (pfx->AuthSafe.ContentType != oidDataContentType()) {
    return NotImplemented("only password-protected PFX is implemented");
  }
  ASSIGN_OR_RETURN(Bytes auth_safe, parseOctetString(pfx->AuthSafe.Content.value_or(Bytes())));

  if (!pfx->MacData.has_value() || pfx->MacData->Mac.Algorithm.Algorithm.empty()) {
    return core::Error("pkcs12: no MAC in data");
  }
  core::Status mac = verifyMac(*pfx->MacData, auth_safe, password);
  if (!mac.ok() && mac.error().Is(ErrIncorrectPassword) && password.size() == 2 &&
      password[0] == 0 && password[1] == 0) {
    // Some writers compute the MAC of an empty password over no password bytes at all; such a
    // bundle is encrypted the same way.
    mac = verifyMac(*pfx->MacData, auth_safe, {});
    if (mac.ok()) password.clear();
  }
  RETURN_IF_ERROR(mac);

  ASSIGN_OR_RETURN(std::vector<contentInfo> items, parseContentInfos(auth_safe));
  if (items.size() != 2) {
    return NotImplemented("expected exactly two items in the authenticated safe");
  }

  SafeContents out;
  for (const contentInfo& ci : items) {
    const Bytes content = ci.Content.value_or(Bytes());
    Bytes data;
    std::vector<uint8_t> plain;
    if (ci.ContentType == oidDataContentType()) {
      ASSIGN_OR_RETURN(data, parseOctetString(content));
    } else if (ci.ContentType == oidEncryptedDataContentType()) {
      ASSIGN_OR_RETURN(encryptedData encrypted, parseEncryptedData(content));
      if (encrypted.Version != 0) {
        return NotImplemented("only version 0 of EncryptedData is supported");
      }
      ASSIGN_OR_RETURN(plain, pbDecrypt(encrypted.EncryptedContentInfo, password));
      data = plain;
    } else {
      return NotImplemented(
          "only data and encryptedData content types are supported in authenticated safe");
    }
    ASSIGN_OR_RETURN(std::vector<safeBag> bags, parseSafeBags(data));
    for (safeBag& bag : bags) out.bags.push_back(std::move(bag));
  }
  out.password = std::move(password);
  return out;
}

core::Result<std::vector<uint8_t>> decodeCertBag(Bytes asn1_data) {
  auto bag = parseCertBag(asn1_data);
  if (!bag.ok()) return Prefixed("pkcs12: error decoding cert bag: ", bag.error());
  if (bag->Id != oidCertTypeX509Certificate()) {
    return NotImplemented("only X509 certificates are supported");
  }
  return std::vector<uint8_t>(bag->Data.begin(), bag->Data.end());
}

core::Result<PrivateKey> decodePkcs8ShroudedKeyBag(Bytes asn1_data, Bytes password) {
  auto info = parseEncryptedPrivateKeyInfo(asn1_data);
  if (!info.ok()) return Prefixed("pkcs12: error decoding PKCS#8 shrouded key bag: ", info.error());
  auto plain = pbDecrypt(*info, password);
  if (!plain.ok()) {
    return Prefixed("pkcs12: error decrypting PKCS#8 shrouded key bag: ", plain.error());
  }
  auto element = unmarshal(*plain);
  if (!element.ok()) {
    return Prefixed("pkcs12: error unmarshaling decrypted private key: ", element.error());
  }

  const unsigned char* p = plain->data();
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> p8(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(plain->size())),
      &PKCS8_PRIV_KEY_INFO_free);
  core::Error parse_error("pkcs8: malformed private key");
  if (p8 == nullptr) {
    parse_error = OpenSslError("pkcs8: malformed private key");
  } else if (p != plain->data() + plain->size()) {
    ERR_clear_error();
  } else {
    EvpPkeyPtr pkey(EVP_PKCS82PKEY(p8.get()));
    if (pkey != nullptr) return PrivateKey{std::move(*plain), std::move(pkey)};
    parse_error = OpenSslError("pkcs8: unsupported or malformed private key");
  }
  return Prefixed("pkcs12: error parsing PKCS#8 private key: ", parse_error);
}

core::Result<Bundle> Decode(std::span<const uint8_t> pfx_data, std::string_view password) {
  ASSIGN_OR_RETURN(std::vector<uint8_t> encoded, bmpString(password));
  ASSIGN_OR_RETURN(SafeContents contents, getSafeContents(pfx_data, std::move(encoded)));

  Bundle out;
  bool have_key = false;
  for (const safeBag& bag : contents.bags) {
    if (bag.Id == oidCertBag()) {
      ASSIGN_OR_RETURN(std::vector<uint8_t> der, decodeCertBag(bag.Value));
      ASSIGN_OR_RETURN(std::vector<Certificate> certs, ParseCertificates(der));
      if (certs.size() != 1) {
        return core::Error("pkcs12: expected exactly one certificate in the certBag");
      }
      out.certificates.push_back(std::move(certs.front()));
    } else if (bag.Id == oidPKCS8ShroundedKeyBag()) {
      if (have_key) return core::Error("pkcs12: expected exactly one key bag");
      ASSIGN_OR_RETURN(out.private_key, decodePkcs8ShroudedKeyBag(bag.Value, contents.password));
      have_key = true;
    }
    // Plain key bags, CRLs, secrets and nested bags are not used.
  }
  if (out.certificates.empty()) return core::Error("pkcs12: certificate missing");
  if (!have_key) return core::Error("pkcs12: private key missing");
  return out;
}

}  // namespace pkcs12ext
