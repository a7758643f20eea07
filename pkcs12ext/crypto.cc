#include "pkcs12ext/crypto.h"

#include <openssl/evp.h>

#include "core/format.h"
#include "pkcs12ext/errors.h"
#include "pkcs12ext/pbkdf.h"
#include "pkcs12ext/rc2.h"

namespace pkcs12ext {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

class TripleDes : public BlockCipher {
 public:
  TripleDes(CipherCtx enc, CipherCtx dec) : enc_(std::move(enc)), dec_(std::move(dec)) {}
  size_t BlockSize() const override { return 8; }
  void Encrypt(uint8_t* dst, const uint8_t* src) override { Run(enc_.get(), dst, src); }
  void Decrypt(uint8_t* dst, const uint8_t* src) override { Run(dec_.get(), dst, src); }

 private:
  static void Run(EVP_CIPHER_CTX* ctx, uint8_t* dst, const uint8_t* src) {
    uint8_t out[8];
    int n = 0;
    // ECB on one whole block with padding off cannot fail once the context is set up.
    EVP_CipherUpdate(ctx, out, &n, src, 8);
    for (int i = 0; i < 8; ++i) dst[i] = out[i];
  }

  CipherCtx enc_;
  CipherCtx dec_;
};

}  // namespace

core::Result<std::unique_ptr<BlockCipher>> NewTripleDes(Bytes key) {
  if (key.size() != 24) return core::Error("des: triple DES needs a 24-byte key");
  std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(
      EVP_CIPHER_fetch(nullptr, "DES-EDE3-ECB", nullptr), &EVP_CIPHER_free);
  if (cipher == nullptr) return core::Error("des: triple DES is not available");
  auto make = [&](int enc) -> CipherCtx {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (ctx == nullptr ||
        EVP_CipherInit_ex2(ctx.get(), cipher.get(), key.data(), nullptr, enc, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
      return CipherCtx(nullptr, &EVP_CIPHER_CTX_free);
    }
    return ctx;
  };
  CipherCtx enc = make(1), dec = make(0);
  if (enc == nullptr || dec == nullptr) return core::Error("des: cannot set up triple DES");
  return std::unique_ptr<BlockCipher>(new TripleDes(std::move(enc), std::move(dec)));
}

core::Result<std::unique_ptr<BlockCipher>> shaWithTripleDESCBC::create(Bytes key) const {
  return NewTripleDes(key);
}
core::Result<std::vector<uint8_t>> shaWithTripleDESCBC::deriveKey(Bytes salt, Bytes password,
                                                                  int64_t iterations) const {
  return pbkdf(kIdKey, salt, password, iterations, 24);
}
core::Result<std::vector<uint8_t>> shaWithTripleDESCBC::deriveIV(Bytes salt, Bytes password,
                                                                 int64_t iterations) const {
  return pbkdf(kIdIv, salt, password, iterations, 8);
}

core::Result<std::unique_ptr<BlockCipher>> shaWith40BitRC2CBC::create(Bytes key) const {
  ASSIGN_OR_RETURN(std::unique_ptr<rc2Cipher> c, newRc2(key, static_cast<int>(key.size() * 8)));
  return std::unique_ptr<BlockCipher>(std::move(c));
}
core::Result<std::vector<uint8_t>> shaWith40BitRC2CBC::deriveKey(Bytes salt, Bytes password,
                                                                 int64_t iterations) const {
  return pbkdf(kIdKey, salt, password, iterations, 5);
}
core::Result<std::vector<uint8_t>> shaWith40BitRC2CBC::deriveIV(Bytes salt, Bytes password,
                                                                int64_t iterations) const {
  return pbkdf(kIdIv, salt, password, iterations, 8);
}

core::Result<std::pair<std::unique_ptr<CbcDecrypter>, size_t>> pbDecrypterFor(
    const algorithmIdentifier& algorithm, Bytes password) {
  static const shaWithTripleDESCBC kTripleDes;
  static const shaWith40BitRC2CBC kRc2;
  const pbeCipher* scheme = nullptr;
  if (algorithm.Algorithm == oidPBEWithSHAAnd3KeyTripleDESCBC()) {
    scheme = &kTripleDes;
  } else if (algorithm.Algorithm == oidPBEWithSHAAnd40BitRC2CBC()) {
    scheme = &kRc2;
  } else {
    return NotImplemented(
        core::Format("algorithm %s is not supported", algorithm.Algorithm.Dotted()));
  }
  ASSIGN_OR_RETURN(pbeParams params, parsePbeParams(algorithm.Parameters));
  ASSIGN_OR_RETURN(std::vector<uint8_t> key,
                   scheme->deriveKey(params.Salt, password, params.Iterations));
  ASSIGN_OR_RETURN(std::vector<uint8_t> iv,
                   scheme->deriveIV(params.Salt, password, params.Iterations));
  ASSIGN_OR_RETURN(std::unique_ptr<BlockCipher> cipher, scheme->create(key));
  const size_t block_size = cipher->BlockSize();
  return std::make_pair(std::make_unique<CbcDecrypter>(std::move(cipher), std::move(iv)),
                        block_size);
}

core::Result<std::vector<uint8_t>> pbDecrypt(const decryptable& info, Bytes password) {
  ASSIGN_OR_RETURN(auto decrypter, pbDecrypterFor(info.Algorithm(), password));
  auto& [cbc, block_size] = decrypter;
  const Bytes encrypted = info.Data();
  if (encrypted.empty()) return core::Error("pkcs12: empty encrypted data");
  if (encrypted.size() % block_size != 0) {
    return core::Error("pkcs12: input is not a multiple of the block size");
  }
  std::vector<uint8_t> plain(encrypted.begin(), encrypted.end());
  cbc->CryptBlocks(plain);

  const size_t p = plain.back();
  if (p == 0 || p > block_size || p > plain.size()) return ErrDecryption;
  for (size_t i = plain.size() - p; i < plain.size(); ++i) {
    if (plain[i] != p) return ErrDecryption;
  }
  plain.resize(plain.size() - p);
  return plain;
}

}  // namespace pkcs12ext
