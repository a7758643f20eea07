// Random bytes and texts: the secure ones for keys, initialisation vectors and secret texts,
// and a cheap one for texts that protect nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/result.h"

// Not `random`: that name is taken by the C library's random() at global scope.
namespace rng {

// The 62 characters of the random texts; index 0 is 'a', index 61 is '9'.
inline constexpr std::string_view kAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

class RandomGeneratorInterface {
 public:
  virtual ~RandomGeneratorInterface() = default;
  // n bytes from the secure source; n = 0 is refused.
  virtual core::Result<std::vector<uint8_t>> GetCryptoBytes(unsigned n) = 0;
  // n characters drawn without bias from kAlphabet with the secure source.
  virtual core::Result<std::string> GetCryptoString(unsigned n) = 0;
  // n characters from kAlphabet with a general-purpose generator seeded from the clock; for
  // nothing secret.
  virtual std::string GetString(unsigned n) = 0;
};

// Fills `out` with random bytes; gives the source's error.
using ByteSource = std::function<core::Status(uint8_t* out, size_t n)>;

// The system's secure source (OpenSSL's RAND_bytes).
core::Status SecureRandomBytes(uint8_t* out, size_t n);

// A whole number drawn uniformly below `bound` (> 0) from `source`, by rejection, never by a
// modulo that favours the low values.
core::Result<uint64_t> UniformBelow(const ByteSource& source, uint64_t bound);

class RandomGenerator : public RandomGeneratorInterface {
 public:
  RandomGenerator() = default;
  // For tests and for callers that must repeat a sequence (one thread at a time): the secure
  // draws come from
  // `source`, and GetString from a generator seeded with `seed` once, not from the clock.
  RandomGenerator(ByteSource source, std::optional<uint64_t> seed = std::nullopt);

  core::Result<std::vector<uint8_t>> GetCryptoBytes(unsigned n) override;
  core::Result<std::string> GetCryptoString(unsigned n) override;
  std::string GetString(unsigned n) override;

 private:
  ByteSource source_;  // empty: SecureRandomBytes
  std::shared_ptr<std::mt19937_64> seeded_;
};

}  // namespace rng
