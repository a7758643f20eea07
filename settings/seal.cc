#include "settings/seal.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

#include "core/format.h"

namespace settings {
namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

core::Status CheckKeyNonce(std::span<const uint8_t> key, std::span<const uint8_t> nonce) {
  if (key.size() != 32) return core::Errorf("crypto/aes: invalid key size %d", key.size());
  if (nonce.size() != kGcmNonceSize)
    return core::Error("cipher: incorrect nonce length given to GCM");
  return core::Ok();
}

int Len(size_t n) { return static_cast<int>(n); }

}  // namespace

core::Result<Bytes> HkdfSha256(std::span<const uint8_t> ikm, std::span<const uint8_t> salt,
                               std::span<const uint8_t> info, size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return core::Error("hkdf: not available");
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return core::Error("hkdf: no context");
  char digest[] = "SHA256";
  OSSL_PARAM params[5];
  size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                                  const_cast<uint8_t*>(ikm.data()), ikm.size());
  if (!salt.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                                    const_cast<uint8_t*>(salt.data()), salt.size());
  }
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                                  const_cast<uint8_t*>(info.data()), info.size());
  params[n] = OSSL_PARAM_construct_end();
  Bytes out(length);
  int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) return core::Error("hkdf: entropy limit reached");
  return out;
}

core::Result<Bytes> AesGcmSeal(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                               std::span<const uint8_t> plaintext, std::span<const uint8_t> aad) {
  RETURN_IF_ERROR(CheckKeyNonce(key, nonce));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  Bytes out(plaintext.size() + kGcmTagSize);
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      (!aad.empty() &&
       EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), Len(aad.size())) != 1) ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), Len(plaintext.size())) !=
          1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, Len(kGcmTagSize),
                          out.data() + plaintext.size()) != 1) {
    return core::Error("cipher: sealing failed");
  }
  return out;
}

core::Result<Bytes> AesGcmOpen(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                               std::span<const uint8_t> sealed, std::span<const uint8_t> aad) {
  RETURN_IF_ERROR(CheckKeyNonce(key, nonce));
  const core::Error auth_failed("cipher: message authentication failed");
  if (sealed.size() < kGcmTagSize) return auth_failed;
  const size_t text_size = sealed.size() - kGcmTagSize;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  Bytes out(text_size);
  Bytes tag(sealed.begin() + static_cast<std::ptrdiff_t>(text_size), sealed.end());
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      (!aad.empty() &&
       EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), Len(aad.size())) != 1) ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(), Len(text_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, Len(kGcmTagSize), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &len) != 1) {
    return auth_failed;
  }
  return out;
}

std::string Base64Encode(std::span<const uint8_t> data) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = data.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t{data[i]} << 16;
    if (rest == 2) v |= uint32_t{data[i + 1]} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

core::Result<Bytes> Base64Decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  auto bad = [](size_t at) { return core::Errorf("illegal base64 data at input byte %d", at); };
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  size_t i = 0;
  while (i < text.size()) {
    int v[4];
    size_t got = 0;
    for (; got < 4 && i + got < text.size(); ++got) {
      char c = text[i + got];
      if (c == '=') break;
      v[got] = value(c);
      if (v[got] < 0) return bad(i + got);
    }
    if (got == 4) {
      uint32_t w =
          (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
      out.push_back(static_cast<uint8_t>(w >> 16));
      out.push_back(static_cast<uint8_t>(w >> 8));
      out.push_back(static_cast<uint8_t>(w));
      i += 4;
      continue;
    }
    // The last quantum: 2 or 3 symbols followed by padding to four, then nothing.
    if (got < 2) return bad(i + got);
    size_t pad = 4 - got;
    for (size_t k = 0; k < pad; ++k) {
      if (i + got + k >= text.size() || text[i + got + k] != '=') return bad(i + got + k);
    }
    if (i + 4 != text.size()) return bad(i + 4);
    uint32_t w = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12);
    if (got == 3) w |= uint32_t(v[2]) << 6;
    out.push_back(static_cast<uint8_t>(w >> 16));
    if (got == 3) out.push_back(static_cast<uint8_t>(w >> 8));
    return out;
  }
  return out;
}

}  // namespace settings
