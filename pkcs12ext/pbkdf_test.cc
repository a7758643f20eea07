#include "pkcs12ext/pbkdf.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <string>
#include <vector>

#include "core/format.h"

namespace pkcs12ext {
namespace {

using V = std::vector<uint8_t>;

V Repeat(size_t n, uint8_t start) {
  V v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(start + i * 7);
  return v;
}

// Several lengths, salts, passwords and iteration counts for each purpose, against OpenSSL.
TEST(PbkdfTest, MatchesOpenSsl) {
  const V passwords[] = {
      {},                              // no password bytes at all
      {0, 0},                          // the empty password
      {0, 'f', 0, 'i', 0, 'x', 0, 0},  // "fix"
      Repeat(64, 1),                   // exactly one block
      Repeat(130, 3),                  // more than two blocks
  };
  const V salts[] = {{}, Repeat(8, 9), Repeat(20, 5), Repeat(64, 2), Repeat(65, 4)};
  const int iteration_counts[] = {1, 3, 100};
  const size_t sizes[] = {1, 5, 8, 20, 21, 24, 40, 64, 100};
  for (uint8_t id = 1; id <= 3; ++id) {
    for (const V& password : passwords) {
      for (const V& salt : salts) {
        // OpenSSL cannot derive from an empty I (no salt and no password bytes).
        if (salt.empty() && password.empty()) continue;
        for (int iterations : iteration_counts) {
          for (size_t size : sizes) {
            SCOPED_TRACE(testing::Message()
                         << "id " << int(id) << " password " << password.size() << " salt "
                         << salt.size() << " iterations " << iterations << " size " << size);
            V want(size);
            ASSERT_EQ(PKCS12_key_gen_uni(
                          const_cast<uint8_t*>(password.data()), static_cast<int>(password.size()),
                          const_cast<uint8_t*>(salt.data()), static_cast<int>(salt.size()), id,
                          iterations, static_cast<int>(size), want.data(), EVP_sha1()),
                      1);
            auto got = pbkdf(id, salt, password, iterations, size);
            ASSERT_TRUE(got.ok()) << got.error().text();
            ASSERT_EQ(*got, want);
          }
        }
      }
    }
  }
}

// A carry that runs through a whole 64-byte block of I must wrap within that block.
TEST(PbkdfTest, CarryAcrossAWholeBlock) {
  const V salt(64, 0xff), password(64, 0xff);
  V want(60);
  ASSERT_EQ(
      PKCS12_key_gen_uni(const_cast<uint8_t*>(password.data()), 64,
                         const_cast<uint8_t*>(salt.data()), 64, 1, 3, 60, want.data(), EVP_sha1()),
      1);
  auto got = pbkdf(1, salt, password, 3, 60);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, want);
}

TEST(PbkdfTest, RefusesIterationCountsBelowOne) {
  const V salt(8, 1), password{0, 0};
  for (int64_t iterations : {int64_t{0}, int64_t{-1}, INT64_MIN}) {
    auto got = pbkdf(1, salt, password, iterations, 24);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), "pkcs12: iteration count must be at least 1");
  }
}

// The count is the bundle's to choose: one far beyond any writer's is refused at once, named.
TEST(PbkdfTest, RefusesIterationCountsAboveTheLimit) {
  const V salt(8, 1), password{0, 0};
  EXPECT_TRUE(pbkdf(1, salt, password, 2048, 24).ok());
  for (int64_t iterations : {kMaxIterations + 1, int64_t{1} << 62, INT64_MAX}) {
    auto got = pbkdf(1, salt, password, iterations, 24);
    ASSERT_FALSE(got.ok()) << iterations;
    EXPECT_EQ(got.error().text(), core::Format("pkcs12: iteration count %d is above the limit "
                                               "of 1000000",
                                               iterations));
  }
}

TEST(PbkdfTest, FillWithRepeats) {
  struct Case {
    V pattern;
    size_t v;
    V want;
  };
  const Case cases[] = {
      {{}, 4, {}},
      {{1, 2, 3}, 4, {1, 2, 3, 1}},
      {{1, 2, 3, 4}, 4, {1, 2, 3, 4}},
      {{1, 2, 3, 4, 5}, 4, {1, 2, 3, 4, 5, 1, 2, 3}},
      {{7}, 3, {7, 7, 7}},
  };
  for (const auto& c : cases) EXPECT_EQ(fillWithRepeats(c.pattern, c.v), c.want);
}

}  // namespace
}  // namespace pkcs12ext
