// RC2 (RFC 2268): 64-bit blocks, a key of 1 to 128 bytes and an effective key length in bits.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "core/result.h"
#include "pkcs12ext/block.h"

namespace pkcs12ext {

// The 64 key words from `key` limited to `t1` effective bits.
std::array<uint16_t, 64> expandKey(std::span<const uint8_t> key, int t1);

class rc2Cipher : public BlockCipher {
 public:
  explicit rc2Cipher(const std::array<uint16_t, 64>& k) : k_(k) {}
  size_t BlockSize() const override { return 8; }
  void Encrypt(uint8_t* dst, const uint8_t* src) override;
  void Decrypt(uint8_t* dst, const uint8_t* src) override;

 private:
  std::array<uint16_t, 64> k_;
};

core::Result<std::unique_ptr<rc2Cipher>> newRc2(std::span<const uint8_t> key, int t1);

}  // namespace pkcs12ext
