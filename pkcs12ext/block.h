// Block ciphers behind the bundle's password-based encryption, and CBC decryption over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace pkcs12ext {

class BlockCipher {
 public:
  virtual ~BlockCipher() = default;
  virtual size_t BlockSize() const = 0;
  // One block from `src` to `dst` (which may be the same bytes).
  virtual void Encrypt(uint8_t* dst, const uint8_t* src) = 0;
  virtual void Decrypt(uint8_t* dst, const uint8_t* src) = 0;
};

// CBC decryption in place, carrying the chaining value from one call to the next.
class CbcDecrypter {
 public:
  // `iv` must be one block long.
  CbcDecrypter(std::unique_ptr<BlockCipher> cipher, std::vector<uint8_t> iv);

  size_t BlockSize() const { return cipher_->BlockSize(); }
  // `data` must be a whole number of blocks.
  void CryptBlocks(std::span<uint8_t> data);

 private:
  std::unique_ptr<BlockCipher> cipher_;
  std::vector<uint8_t> chain_;
};

}  // namespace pkcs12ext
