#include "platform/common/calendar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace common {
namespace {

class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(ZoneTest, UtcFieldsAndTheLocalOffset) {
  const std::time_t t = 1700000000;  // 2023-11-14 22:13:20 UTC
  std::tm utc = UtcCalendar(t);
  EXPECT_EQ(utc.tm_year + 1900, 2023);
  EXPECT_EQ(utc.tm_mon + 1, 11);
  EXPECT_EQ(utc.tm_mday, 14);
  EXPECT_EQ(utc.tm_hour, 22);
  struct Case {
    const char* tz;
    long offset;
    int local_hour;
  };
  for (const Case& c :
       {Case{"UTC0", 0, 22}, Case{"EST5", -5 * 3600, 17}, Case{"IST-5:30", 5 * 3600 + 1800, 3}}) {
    SCOPED_TRACE(c.tz);
    Zone(c.tz);
    EXPECT_EQ(LocalUtcOffsetSeconds(t), c.offset);
    EXPECT_EQ(LocalCalendar(t).tm_hour, c.local_hour);
  }
}

}  // namespace
}  // namespace common
