// The bundle's two password-based encryption schemes and the decryption of its records.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/result.h"
#include "pkcs12ext/block.h"
#include "pkcs12ext/records.h"

namespace pkcs12ext {

class pbeCipher {
 public:
  virtual ~pbeCipher() = default;
  virtual core::Result<std::unique_ptr<BlockCipher>> create(Bytes key) const = 0;
  virtual core::Result<std::vector<uint8_t>> deriveKey(Bytes salt, Bytes password,
                                                       int64_t iterations) const = 0;
  virtual core::Result<std::vector<uint8_t>> deriveIV(Bytes salt, Bytes password,
                                                      int64_t iterations) const = 0;
};

class shaWithTripleDESCBC : public pbeCipher {
 public:
  core::Result<std::unique_ptr<BlockCipher>> create(Bytes key) const override;
  core::Result<std::vector<uint8_t>> deriveKey(Bytes salt, Bytes password,
                                               int64_t iterations) const override;
  core::Result<std::vector<uint8_t>> deriveIV(Bytes salt, Bytes password,
                                              int64_t iterations) const override;
};

class shaWith40BitRC2CBC : public pbeCipher {
 public:
  core::Result<std::unique_ptr<BlockCipher>> create(Bytes key) const override;
  core::Result<std::vector<uint8_t>> deriveKey(Bytes salt, Bytes password,
                                               int64_t iterations) const override;
  core::Result<std::vector<uint8_t>> deriveIV(Bytes salt, Bytes password,
                                              int64_t iterations) const override;
};

// Three-key triple DES (EDE), 8-byte blocks.
core::Result<std::unique_ptr<BlockCipher>> NewTripleDes(Bytes key);

// The CBC decrypter for the algorithm with the password bytes, and its block size.
core::Result<std::pair<std::unique_ptr<CbcDecrypter>, size_t>> pbDecrypterFor(
    const algorithmIdentifier& algorithm, Bytes password);

// The plain bytes of `info`, with the padding checked and removed.
core::Result<std::vector<uint8_t>> pbDecrypt(const decryptable& info, Bytes password);

}  // namespace pkcs12ext
