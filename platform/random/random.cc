#include "platform/random/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <chrono>
#include <climits>
#include <mutex>

#include "core/format.h"

namespace rng {

core::Status SecureRandomBytes(uint8_t* out, size_t n) {
  while (n > 0) {
    int chunk = n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
    if (RAND_bytes(out, chunk) != 1) {
      char buf[256];
      ERR_error_string_n(ERR_get_error(), buf, sizeof(buf));
      return core::Errorf("crypto/rand: %s", buf);
    }
    out += chunk;
    n -= static_cast<size_t>(chunk);
  }
  return core::Ok();
}

core::Result<uint64_t> UniformBelow(const ByteSource& source, uint64_t bound) {
  if (bound == 0) return core::Error("Internal error: random bound of 0");
  if (bound == 1) return uint64_t{0};
  // Draw only as many bytes as the bound needs, mask to the bound's bit length and reject
  // values at or above it: every value below the bound is equally likely.
  int bits = 64 - __builtin_clzll(bound - 1);
  size_t bytes = static_cast<size_t>((bits + 7) / 8);
  uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  while (true) {
    uint8_t buf[8] = {};
    RETURN_IF_ERROR(source(buf, bytes));
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v = (v << 8) | buf[i];
    v &= mask;
    if (v < bound) return v;
  }
}

RandomGenerator::RandomGenerator(ByteSource source, std::optional<uint64_t> seed)
    : source_(std::move(source)) {
  if (seed) seeded_ = std::make_shared<std::mt19937_64>(*seed);
}

core::Result<std::vector<uint8_t>> RandomGenerator::GetCryptoBytes(unsigned n) {
  if (n == 0) return core::Error("Internal error: Attempted to generate 0 random bytes");
  std::vector<uint8_t> out(n);
  if (source_) {
    RETURN_IF_ERROR(source_(out.data(), out.size()));
  } else {
    RETURN_IF_ERROR(SecureRandomBytes(out.data(), out.size()));
  }
  return out;
}

core::Result<std::string> RandomGenerator::GetCryptoString(unsigned n) {
  const ByteSource& source = source_ ? source_ : ByteSource(SecureRandomBytes);
  std::string out;
  out.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    ASSIGN_OR_RETURN(uint64_t index, UniformBelow(source, kAlphabet.size()));
    out.push_back(kAlphabet[index]);
  }
  return out;
}

std::string RandomGenerator::GetString(unsigned n) {
  if (n == 0) return "";
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  std::string out;
  out.reserve(n);
  if (seeded_) {
    for (unsigned i = 0; i < n; ++i) out.push_back(kAlphabet[pick(*seeded_)]);
    return out;
  }
  // One process-wide general-purpose generator, reseeded from the clock at every call.
  static std::mutex mu;
  static std::mt19937_64 shared;
  std::lock_guard lock(mu);
  shared.seed(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count()));
  for (unsigned i = 0; i < n; ++i) out.push_back(kAlphabet[pick(shared)]);
  return out;
}

}  // namespace rng
