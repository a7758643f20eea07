// Cipher primitives of the sealed settings: HKDF-SHA-256, AES-256-GCM and standard base64.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace settings {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kGcmNonceSize = 12;
inline constexpr size_t kGcmTagSize = 16;

// RFC 5869 with SHA-256; an empty salt is the RFC's "no salt".
core::Result<Bytes> HkdfSha256(std::span<const uint8_t> ikm, std::span<const uint8_t> salt,
                               std::span<const uint8_t> info, size_t length);

// Ciphertext followed by the 16-byte tag.
core::Result<Bytes> AesGcmSeal(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                               std::span<const uint8_t> plaintext, std::span<const uint8_t> aad);
// Fails with "cipher: message authentication failed" when the tag does not match.
core::Result<Bytes> AesGcmOpen(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                               std::span<const uint8_t> sealed, std::span<const uint8_t> aad);

// Standard alphabet with "=" padding.
std::string Base64Encode(std::span<const uint8_t> data);
// Strict: padding required, no blanks; the error names the first bad byte.
core::Result<Bytes> Base64Decode(std::string_view text);

inline std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace settings
