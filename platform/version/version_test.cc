#include "platform/version/version.h"

#include <gtest/gtest.h>

#include "core/format.h"

namespace version {
namespace {

TEST(VersionParseTest, Table) {
  struct Case {
    std::string text;
    Version want;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {"19.3", {19, 3, 0, false, false}, ""},
      {"19.3.135-debug-notyet", {19, 3, 135, true, true}, ""},
      {"19.3-135-Release", {19, 3, 135, false, false}, ""},
      {"19.3-135-RELEASE-NOTYET", {19, 3, 135, false, true}, ""},
      {"19.3.135-NotYet", {19, 3, 135, false, true}, ""},
      {"19.3 and more words", {19, 3, 0, false, false}, ""},
      {"19.3.135trailing", {19, 3, 135, false, false}, ""},
      {"19.3135", {19, 3135, 0, false, false}, ""},
      {"0.0.0", {0, 0, 0, false, false}, ""},
      {"9223372036854775807.1", {INT64_MAX, 1, 0, false, false}, ""},
      {"19.3-Debug", {}, "Expected 0 build number separators, got 1"},
      {"19.3.", {}, "Expected 0 build number separators, got 1"},
      {"19.3-", {}, "Expected 0 build number separators, got 1"},
      {"19.3--Debug", {}, "Expected 0 build number separators, got 1"},
      {"v19.3", {}, "Input does not match expected format"},
      {"19", {}, "Input does not match expected format"},
      {"19.", {}, "Input does not match expected format"},
      {".3", {}, "Input does not match expected format"},
      {"", {}, "Input does not match expected format"},
      {" 19.3", {}, "Input does not match expected format"},
      {"9223372036854775808.1",
       {},
       "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"1.2.99999999999999999999",
       {},
       "strconv.ParseInt: parsing \"99999999999999999999\": value out of range"},
  };
  for (const Case& c : cases) {
    core::Result<Version> got = Parse(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error().text(), c.error) << c.text;
    }
  }
}

TEST(VersionParseTest, LongDigitRunsDoNotHurt) {
  std::string text(1 << 20, '7');
  EXPECT_EQ(Parse(text).error().text(), "Input does not match expected format");
  text += ".1";
  EXPECT_FALSE(Parse(text).ok());
}

TEST(VersionStringTest, Table) {
  struct Case {
    Version v;
    std::string want;
  };
  const Case cases[] = {
      {{19, 3, 135, false, false}, "19.3.135"},
      {{19, 3, 0, false, false}, "19.3.0"},
      {{19, 3, 135, true, false}, "19.3.135-Debug"},
      {{19, 3, 135, false, true}, "19.3.135-NotYet"},
      {{19, 3, 135, true, true}, "19.3.135-Debug-NotYet"},
      {{-1, 0, 0, false, false}, "-1.0.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.v.String(), c.want);
    EXPECT_EQ(core::Format("%v", c.v), c.want);
  }
  // What the information tool prints for a cloud's text.
  EXPECT_EQ(Parse("19.3-135-Release")->String(), "19.3.135");
  EXPECT_EQ(Parse("19.3.135-debug-notyet")->String(), "19.3.135-Debug-NotYet");
}

}  // namespace
}  // namespace version
