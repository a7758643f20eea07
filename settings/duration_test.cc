#include "settings/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace settings {
namespace {

using std::chrono::nanoseconds;

TEST(DurationTest, ParsesTheNotation) {
  struct Case {
    const char* text;
    int64_t want;
  };
  const Case cases[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"0s", 0},
      {"5s", 5000000000},
      {"300ms", 300000000},
      {"1.5h", 5400000000000},
      {"2h45m", 9900000000000},
      {"1h", 3600000000000},
      {"1.5ms", 1500000},
      {".5s", 500000000},
      {"1.s", 1000000000},
      {"-1.5h", -5400000000000},
      {"+2m", 120000000000},
      {"1us", 1000},
      {"1\xC2\xB5s", 1000},  // micro sign
      {"1\xCE\xBCs", 1000},  // Greek mu
      {"7ns", 7},
      {"1h1m1s1ms1us1ns", 3661001001001},
      {"0.100000000000000000000h", 360000000000},
      {"9223372036854775807ns", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808ns", std::numeric_limits<int64_t>::min()},
      {"2562047h47m16.854775807s", std::numeric_limits<int64_t>::max()},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().text();
    EXPECT_EQ(got->count(), c.want) << c.text;
  }
}

TEST(DurationTest, RefusesWhatIsNotADuration) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "time: invalid duration \"\""},
      {"30", "time: missing unit in duration \"30\""},
      {"-", "time: invalid duration \"-\""},
      {"s", "time: invalid duration \"s\""},
      {".s", "time: invalid duration \".s\""},
      {"1d", "time: unknown unit \"d\" in duration \"1d\""},
      {"1 s", "time: unknown unit \" s\" in duration \"1 s\""},
      {" 1s", "time: invalid duration \" 1s\""},
      {"1sm", "time: unknown unit \"sm\" in duration \"1sm\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"9223372036854775807s", "time: invalid duration \"9223372036854775807s\""},
      {"2562048h", "time: invalid duration \"2562048h\""},
      {"-9223372036854775809ns", "time: invalid duration \"-9223372036854775809ns\""},
      {"99999999999999999999999s", "time: invalid duration \"99999999999999999999999s\""},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().text(), c.error);
  }
}

TEST(DurationTest, FormatsTheNotation) {
  struct Case {
    int64_t ns;
    const char* want;
  };
  const Case cases[] = {
      {0, "0s"},
      {120000000000, "2m0s"},
      {5000000000, "5s"},
      {5400000000000, "1h30m0s"},
      {90000000000, "1m30s"},
      {1500000, "1.5ms"},
      {1500, "1.5\xC2\xB5s"},
      {7, "7ns"},
      {1500000000, "1.5s"},
      {-120000000000, "-2m0s"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.want);
    if (c.ns != 0) {
      auto back = ParseDuration(c.want);
      ASSERT_TRUE(back.ok()) << c.want;
      EXPECT_EQ(back->count(), c.ns) << c.want;
    }
  }
}

}  // namespace
}  // namespace settings
