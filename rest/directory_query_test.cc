#include "rest/directory_query.h"

#include <gtest/gtest.h>

namespace rest {
namespace {

TEST(QuoteLiteralTest, DoublesEverySingleQuoteOnly) {
  EXPECT_EQ(QuoteLiteral("o'brien"), "o''brien");
  EXPECT_EQ(QuoteLiteral("''"), "''''");
  EXPECT_EQ(QuoteLiteral("a\"b\\c"), "a\"b\\c");
}

TEST(ParseRfc3339TimeTest, Table) {
  using namespace std::chrono;
  const auto base = sys_days(year(2026) / 12 / 1) + hours(10) + minutes(30);
  struct Case {
    std::string text;
    bool ok;
    system_clock::duration from_base;
  };
  const Case cases[] = {
      {"2026-12-01T10:30:00Z", true, {}},
      {"2026-12-01t10:30:00z", false, {}},
      {"2026-12-01T10:30:00.25Z", true, milliseconds(250)},
      {"2026-12-01T12:30:00+02:00", true, {}},
      {"2026-12-01T09:00:00-01:30", true, {}},
      {"2026-12-01T10:30:00.123456789123Z", true, nanoseconds(123456789)},
      {"2026-12-01T10:30:00", false, {}},
      {"2026-12-01 10:30:00Z", false, {}},
      {"2026-02-30T10:30:00Z", false, {}},
      {"2026-12-01T24:00:00Z", false, {}},
      {"2026-12-01T10:30:00.Z", false, {}},
      {"2026-12-01T10:30:00+0200", false, {}},
      {"2026-12-01T10:30:00Zjunk", false, {}},
      {"", false, {}},
      // Every field is its digits alone: no sign, no blank, no short field.
      {"2026-+2-01T10:30:00Z", false, {}},
      {"2026-12- 1T10:30:00Z", false, {}},
      {"+026-12-01T10:30:00Z", false, {}},
      {"2026-12-01T10:30:+0Z", false, {}},
      {"2026-12-01T10:30:00+0a:00", false, {}},
      {"2026-12-01T10:30:00+24:00", false, {}},
      {"2026-12-01T10:30:00+02:60", false, {}},
      {"2026-12-01T10:30", false, {}},
  };
  for (const Case& c : cases) {
    auto got = ParseRfc3339Time(c.text);
    ASSERT_EQ(got.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*got - base, c.from_base) << c.text;
    }
  }
}

// A date the clock cannot hold is its last (or first) point, never a wrapped-around one: the
// cloud's "never expires" (9999-12-31) must not read as a date long gone.
TEST(ParseRfc3339TimeTest, DatesBeyondTheClockSaturate) {
  using namespace std::chrono;
  using Clock = system_clock;
  const struct {
    std::string text;
    Clock::time_point want;
  } cases[] = {
      {"9999-12-31T23:59:59Z", Clock::time_point::max()},
      {"2726-02-28T23:59:60Z", Clock::time_point::max()},
      {"9999-12-31T23:59:59.999999999-23:59", Clock::time_point::max()},
      {"0000-01-01T00:00:00Z", Clock::time_point::min()},
      {"1000-06-15T12:00:00+05:00", Clock::time_point::min()},
  };
  for (const auto& c : cases) {
    auto got = ParseRfc3339Time(c.text);
    ASSERT_TRUE(got.ok()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // Inside the clock's range the ordering holds to the second.
  auto a = ParseRfc3339Time("2200-01-01T00:00:00Z");
  auto b = ParseRfc3339Time("2200-01-01T00:00:01Z");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*b - *a, seconds(1));
  EXPECT_GT(*ParseRfc3339Time("9999-12-31T23:59:59Z"), *b);
}

}  // namespace
}  // namespace rest
