#include "core/format.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/win32.h"

namespace core {
namespace {

using namespace std::chrono_literals;

struct Secretish {
  std::string v;
};
std::string FormatValue(const Secretish&) { return "******"; }

TEST(FormatTest, VerbsAndWidths) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {Format("%s and %d", "text", 42), "text and 42"},
      {Format("%v|%v|%v", std::string("a"), -7, true), "a|-7|true"},
      {Format("%t", false), "false"},
      {Format("[%6d]", 42), "[    42]"},
      {Format("[%-6d]", 42), "[42    ]"},
      {Format("[%06d]", -42), "[-00042]"},
      {Format("[%-10s]", "ab"), "[ab        ]"},
      {Format("[%10s]", "ab"), "[        ab]"},
      {Format("[%.2s]", "abcdef"), "[ab]"},
      {Format("%x %X %#x", 255, 255, 255), "ff FF 0xff"},
      {Format("%x", std::string("hi")), "6869"},
      {Format("%q", "a\"b\n"), "\"a\\\"b\\n\""},
      {Format("%q", std::string("\x01\xff")), "\"\\x01\\xff\""},
      {Format("%T %T %T", "s", 1, true), "string int bool"},
      {Format("100%%"), "100%"},
      {Format("%d", uint64_t{18446744073709551615ULL}), "18446744073709551615"},
      {Format("%d", int64_t{-9223372036854775807LL - 1}), "-9223372036854775808"},
      {Format("%v", 2min), "2m0s"},
      {Format("%v", 1500us), "1.5ms"},
      {Format("%v", 0s), "0s"},
      {Format("%v", 1h + 1s), "1h0m1s"},
      {Format("%v", 3us), "3\xC2\xB5s"},
      {Format("%v", -90s), "-1m30s"},
      {Format("%d", 2s), "2000000000"},
      {Format("%v", Error("boom")), "boom"},
      {Format("%s", Error("boom")), "boom"},
      {Format("%v", nullptr), "<nil>"},
      {Format("%v", std::optional<Error>()), "<nil>"},
      {Format("%v", Secretish{"pw"}), "******"},
      {Format("%s", WSTR("wide\u00e9")), "wide\xC3\xA9"},
      {Format("%v", std::vector<std::string>{"a", "b"}), "[a b]"},
      {Format("%v %v", 1.5, 1e6), "1.5 1e+06"},
      {Format("%.2f", 3.14159), "3.14"},
      {Format("%c", 'A'), "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, FaultyArgumentsShowInPlace) {
  EXPECT_EQ(Format("%d", "x"), "%!d(string=x)");
  EXPECT_EQ(Format("%s"), "%!s(MISSING)");
  EXPECT_EQ(Format("a", 1, "b"), "a%!(EXTRA int=1, string=b)");
  EXPECT_EQ(Format("%z", 5), "%!z(int=5)");
  EXPECT_EQ(Format("end%"), "end%!(NOVERB)");
  EXPECT_EQ(Format("%d", nullptr), "%!d(<nil>)");
}

TEST(FormatTest, DataIsNeverAFormat) {
  std::string data = "%s%d%n";
  EXPECT_EQ(Format("%s", data), "%s%d%n");
  EXPECT_EQ(Errorf("bad value %q", data).text(), "bad value \"%s%d%n\"");
}

TEST(FormatTest, QuoteMatchesGoEscapes) {
  EXPECT_EQ(Quote("tab\there"), "\"tab\\there\"");
  EXPECT_EQ(Quote("\x7f"), "\"\\x7f\"");
  EXPECT_EQ(Quote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
  EXPECT_EQ(Quote("\xE2\x80\xA8"), "\"\\u2028\"");
}

}  // namespace
}  // namespace core
