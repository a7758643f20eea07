#include "pkcs12ext/block.h"

#include <cstring>

namespace pkcs12ext {

CbcDecrypter::CbcDecrypter(std::unique_ptr<BlockCipher> cipher, std::vector<uint8_t> iv)
    : cipher_(std::move(cipher)), chain_(std::move(iv)) {}

void CbcDecrypter::CryptBlocks(std::span<uint8_t> data) {
  const size_t bs = cipher_->BlockSize();
  std::vector<uint8_t> next(bs);
  for (size_t off = 0; off + bs <= data.size(); off += bs) {
    uint8_t* block = data.data() + off;
    std::memcpy(next.data(), block, bs);
    cipher_->Decrypt(block, block);
    for (size_t k = 0; k < bs; ++k) block[k] ^= chain_[k];
    chain_.swap(next);
  }
}

}  // namespace pkcs12ext
