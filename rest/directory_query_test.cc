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
  };
  for (const Case& c : cases) {
    auto got = ParseRfc3339Time(c.text);
    ASSERT_EQ(got.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*got - base, c.from_base) << c.text;
    }
  }
}

}  // namespace
}  // namespace rest
