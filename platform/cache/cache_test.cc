#include "platform/cache/cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace cache {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct FakeClock {
  std::shared_ptr<std::atomic<int64_t>> ns = std::make_shared<std::atomic<int64_t>>(1'000'000);
  Clock clock() const {
    auto p = ns;
    return [p] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(*p)); };
  }
  void Advance(std::chrono::nanoseconds d) { *ns += d.count(); }
};

TEST(CacheTest, LifetimeTable) {
  // Each case: steps of (advance, action) on one key; "set" stores the step's value.
  struct Step {
    std::chrono::nanoseconds advance;
    const char* action;  // "set" or "get"
    int value;           // for get: expected value, -1 for not found
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"fresh", {{0s, "set", 1}, {0s, "get", 1}, {9min + 59s, "get", 1}}},
      {"expires at ten minutes", {{0s, "set", 1}, {10min, "get", -1}}},
      {"stays expired", {{0s, "set", 1}, {11min, "get", -1}, {1h, "get", -1}}},
      {"set again restarts the lifetime",
       {{0s, "set", 1}, {9min, "set", 2}, {9min, "get", 2}, {59s, "get", 2}, {1s, "get", -1}}},
      {"never set", {{0s, "get", -1}}},
      {"set after expiry", {{0s, "set", 1}, {20min, "set", 3}, {0s, "get", 3}}},
  };
  for (const Case& c : cases) {
    FakeClock fake;
    Cache cache(kDefaultLifetime, 0s, fake.clock());
    for (const Step& s : c.steps) {
      fake.Advance(s.advance);
      if (std::string_view(s.action) == "set") {
        cache.Set("key", s.value);
        continue;
      }
      std::optional<std::any> got = cache.Get("key");
      if (s.value < 0) {
        EXPECT_FALSE(got.has_value()) << c.name;
      } else {
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(std::any_cast<int>(*got), s.value) << c.name;
      }
    }
  }
}

TEST(CacheTest, ExpiredEntriesStayUntilTheSweep) {
  FakeClock fake;
  Cache cache(10min, 0s, fake.clock());
  cache.Set("a", std::string("x"));
  fake.Advance(5min);
  cache.Set("b", std::string("y"));
  fake.Advance(5min);
  EXPECT_FALSE(cache.Get("a").has_value());
  EXPECT_EQ(cache.ItemCount(), 2u);
  EXPECT_EQ(cache.DeleteExpired(), 1u);
  EXPECT_EQ(cache.ItemCount(), 1u);
  EXPECT_EQ(std::any_cast<std::string>(*cache.Get("b")), "y");
}

TEST(CacheTest, SweepTaskRemovesExpiredEntries) {
  FakeClock fake;
  Cache cache(10min, 1ms, fake.clock());
  cache.Set("a", 1);
  fake.Advance(10min);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (cache.ItemCount() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(cache.ItemCount(), 0u);
}

TEST(CacheTest, ConcurrentUse) {
  Cache cache(10min, 1ms);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 2000; ++i) {
        std::string key = "k" + std::to_string(i % 50);
        cache.Set(key, t * 10000 + i);
        std::optional<std::any> v = cache.Get(key);
        ASSERT_TRUE(v.has_value());
        ASSERT_NE(std::any_cast<int>(&*v), nullptr);
      }
    });
  }
  threads.clear();
  EXPECT_EQ(cache.ItemCount(), 50u);
}

TEST(ProcessCachesTest, AbsentBeforeInitialize) {
  ResetForTesting();
  EXPECT_EQ(OfflineSessionCache(), nullptr);
  Set(OfflineSessionCache(), "user", 1);
  EXPECT_FALSE(Get(OfflineSessionCache(), "user").has_value());

  FakeClock fake;
  Initialize(fake.clock());
  // Three separate caches.
  Set(OfflineSessionCache(), "user", std::string("session"));
  Set(MfaMechCache(), "user", 7);
  EXPECT_EQ(GetAs<std::string>(OfflineSessionCache(), "user"), "session");
  EXPECT_EQ(GetAs<int>(MfaMechCache(), "user"), 7);
  EXPECT_FALSE(Get(OfflinePwCache(), "user").has_value());
  EXPECT_FALSE(GetAs<int>(OfflineSessionCache(), "user").has_value());  // another type
  fake.Advance(kDefaultLifetime);
  EXPECT_FALSE(Get(OfflineSessionCache(), "user").has_value());
  ResetForTesting();
}

}  // namespace
}  // namespace cache
