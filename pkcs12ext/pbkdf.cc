#include "pkcs12ext/pbkdf.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "core/format.h"

namespace pkcs12ext {
namespace {

constexpr size_t kU = 20;  // SHA-1
constexpr size_t kV = 64;

}  // namespace

std::vector<uint8_t> fillWithRepeats(std::span<const uint8_t> pattern, size_t v) {
  std::vector<uint8_t> out;
  if (pattern.empty()) return out;
  const size_t size = v * ((pattern.size() + v - 1) / v);
  out.reserve(size);
  while (out.size() < size) {
    const size_t n = std::min(pattern.size(), size - out.size());
    out.insert(out.end(), pattern.begin(), pattern.begin() + n);
  }
  return out;
}

core::Result<std::vector<uint8_t>> pbkdf(uint8_t id, std::span<const uint8_t> salt,
                                         std::span<const uint8_t> password, int64_t iterations,
                                         size_t size) {
  // With fewer than one round there is no hash to take further.
  if (iterations < 1) return core::Error("pkcs12: iteration count must be at least 1");
  // The count comes with the bundle: without a bound, one bundle could keep a reader busy for
  // ever (2^62 rounds). Writers use a few thousand.
  if (iterations > kMaxIterations) {
    return core::Errorf("pkcs12: iteration count %d is above the limit of %d", iterations,
                        kMaxIterations);
  }

  std::vector<uint8_t> d(kV, id);
  std::vector<uint8_t> i = fillWithRepeats(salt, kV);
  std::vector<uint8_t> p = fillWithRepeats(password, kV);
  i.insert(i.end(), p.begin(), p.end());

  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, "SHA1", nullptr),
                                                     &EVP_MD_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (md == nullptr || ctx == nullptr) return core::Error("pkcs12: SHA-1 is not available");
  auto hash = [&](std::span<const uint8_t> x, std::span<const uint8_t> y, uint8_t* digest) {
    unsigned int n = 0;
    return EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) == 1 &&
           EVP_DigestUpdate(ctx.get(), x.data(), x.size()) == 1 &&
           EVP_DigestUpdate(ctx.get(), y.data(), y.size()) == 1 &&
           EVP_DigestFinal_ex(ctx.get(), digest, &n) == 1;
  };

  std::vector<uint8_t> out;
  out.reserve(size + kU);
  const size_t rounds = (size + kU - 1) / kU;
  for (size_t j = 1; j <= rounds; ++j) {
    uint8_t a[kU];
    if (!hash(d, i, a)) return core::Error("pkcs12: SHA-1 failed");
    for (int64_t r = 1; r < iterations; ++r) {
      if (!hash(std::span<const uint8_t>(a, kU), {}, a)) return core::Error("pkcs12: SHA-1 failed");
    }
    out.insert(out.end(), a, a + kU);
    if (j == rounds) break;

    // Each 64-byte block of I becomes (block + B + 1) mod 2^512, big-endian.
    uint8_t b[kV];
    for (size_t k = 0; k < kV; ++k) b[k] = a[k % kU];
    for (size_t off = 0; off < i.size(); off += kV) {
      unsigned carry = 1;
      for (size_t k = kV; k-- > 0;) {
        const unsigned sum = i[off + k] + b[k] + carry;
        i[off + k] = static_cast<uint8_t>(sum);
        carry = sum >> 8;
      }
    }
  }
  out.resize(size);
  return out;
}

}  // namespace pkcs12ext
