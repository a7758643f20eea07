#include "platform/random/random.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

namespace rng {
namespace {

// A source that hands out the given bytes in order, then fails.
ByteSource Scripted(std::deque<uint8_t> bytes) {
  auto queue = std::make_shared<std::deque<uint8_t>>(std::move(bytes));
  return [queue](uint8_t* out, size_t n) -> core::Status {
    for (size_t i = 0; i < n; ++i) {
      if (queue->empty()) return core::Error("source exhausted");
      out[i] = queue->front();
      queue->pop_front();
    }
    return core::Ok();
  };
}

bool AllFromAlphabet(const std::string& s) {
  return s.find_first_not_of(kAlphabet) == std::string::npos;
}

TEST(RandomGeneratorTest, LengthsAndAlphabet) {
  RandomGenerator gen;
  for (unsigned n : {1u, 32u, 1000u}) {
    core::Result<std::string> s = gen.GetCryptoString(n);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->size(), n);
    EXPECT_TRUE(AllFromAlphabet(*s)) << *s;
    EXPECT_EQ(gen.GetString(n).size(), n);
    EXPECT_TRUE(AllFromAlphabet(gen.GetString(n)));
    core::Result<std::vector<uint8_t>> b = gen.GetCryptoBytes(n);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b->size(), n);
  }
  EXPECT_EQ(kAlphabet.size(), 62u);
  EXPECT_EQ(kAlphabet.front(), 'a');
  EXPECT_EQ(kAlphabet.back(), '9');
  // Two secure 32-byte draws are different.
  EXPECT_NE(*gen.GetCryptoBytes(32), *gen.GetCryptoBytes(32));
}

TEST(RandomGeneratorTest, ZeroCounts) {
  RandomGenerator gen;
  core::Result<std::vector<uint8_t>> b = gen.GetCryptoBytes(0);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().text(), "Internal error: Attempted to generate 0 random bytes");
  core::Result<std::string> s = gen.GetCryptoString(0);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, "");
  EXPECT_EQ(gen.GetString(0), "");
}

TEST(RandomGeneratorTest, SourceErrorsReachTheCaller) {
  RandomGenerator gen(Scripted({1, 2}));
  EXPECT_EQ(gen.GetCryptoBytes(3).error().text(), "source exhausted");
  RandomGenerator gen2(Scripted({0, 1}));
  EXPECT_EQ(gen2.GetCryptoString(3).error().text(), "source exhausted");
}

TEST(RandomGeneratorTest, DrawsRejectOutOfRangeBytes) {
  // 62 and 63 are past the alphabet after masking to six bits: taken modulo 62 they would make
  // 'a' and 'b' likelier than the rest.
  RandomGenerator gen(Scripted({62, 63, 0xFF, 5, 61, 64 + 1}));
  core::Result<std::string> s = gen.GetCryptoString(3);
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_EQ(*s, "f9b");
}

TEST(UniformBelowTest, EveryValueEquallyLikely) {
  for (uint64_t bound : {2u, 3u, 62u, 88u, 100u, 200u, 256u}) {
    // Each byte value once: the accepted draws must be spread evenly over [0, bound).
    std::deque<uint8_t> all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
    ByteSource source = Scripted(all);
    std::map<uint64_t, int> seen;
    while (true) {
      core::Result<uint64_t> v = UniformBelow(source, bound);
      if (!v.ok()) break;
      ASSERT_LT(*v, bound);
      ++seen[*v];
    }
    ASSERT_EQ(seen.size(), bound) << bound;
    int first = seen.begin()->second;
    for (auto [value, count] : seen) EXPECT_EQ(count, first) << bound << " " << value;
  }
  EXPECT_FALSE(UniformBelow(Scripted({}), 0).ok());
  EXPECT_EQ(*UniformBelow(Scripted({}), 1), 0u);
}

TEST(RandomGeneratorTest, SeededGetStringRepeats) {
  RandomGenerator a(Scripted({}), 42), b(Scripted({}), 42);
  EXPECT_EQ(a.GetString(16), b.GetString(16));
  EXPECT_TRUE(AllFromAlphabet(a.GetString(64)));
}

}  // namespace
}  // namespace rng
