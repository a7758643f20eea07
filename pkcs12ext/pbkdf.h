// The bundle's password-based key derivation (SHA-1, 64-byte blocks).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"

namespace pkcs12ext {

// The derivation's purposes.
inline constexpr uint8_t kIdKey = 1;
inline constexpr uint8_t kIdIv = 2;
inline constexpr uint8_t kIdMac = 3;

// The largest iteration count read: far above what any writer uses (OpenSSL 2048, others up to
// a few hundred thousand), low enough that a derivation takes well under a second.
inline constexpr int64_t kMaxIterations = 1000000;

// `size` bytes for purpose `id` from the salt, the password bytes (as encoded by bmpString, or
// none at all) and the iteration count, which must be at least 1 and at most kMaxIterations.
core::Result<std::vector<uint8_t>> pbkdf(uint8_t id, std::span<const uint8_t> salt,
                                         std::span<const uint8_t> password, int64_t iterations,
                                         size_t size);

// `pattern` repeated and cut to the next multiple of `v` bytes at or above its length (nothing
// for an empty pattern).
std::vector<uint8_t> fillWithRepeats(std::span<const uint8_t> pattern, size_t v);

}  // namespace pkcs12ext
