#include "core/utf.h"

#include <gtest/gtest.h>

#include "platform/win32.h"

namespace core {
namespace {

TEST(UtfTest, RoundTripsAndReplacements) {
  struct Case {
    std::string utf8;
    WString utf16;
  };
  const Case cases[] = {
      {"", WSTR("")},
      {"abc", WSTR("abc")},
      {"caf\xC3\xA9", WSTR("caf\u00e9")},
      {"\xE2\x82\xAC", WSTR("\u20ac")},
      {"\xF0\x9F\x98\x80", WSTR("\U0001F600")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
  }
  // Invalid UTF-8: one U+FFFD per bad byte.
  EXPECT_EQ(Utf8ToUtf16("a\xFF"
                        "b"),
            WSTR("a\uFFFDb"));
  EXPECT_EQ(Utf8ToUtf16("\xE2\x82"), WSTR("\uFFFD\uFFFD"));
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), WSTR("\uFFFD\uFFFD\uFFFD"));  // encoded surrogate
  // Lone surrogates in UTF-16.
  const WCHAR lone_high[] = {WSTR('a'), 0xD800, WSTR('b'), 0};
  EXPECT_EQ(Utf16ToUtf8(lone_high),
            "a\xEF\xBF\xBD"
            "b");
  const WCHAR lone_low[] = {0xDC00, 0};
  EXPECT_EQ(Utf16ToUtf8(lone_low), "\xEF\xBF\xBD");
}

TEST(UtfTest, NulInsideIsRefusedWhereItWouldCut) {
  EXPECT_TRUE(Utf8ToUtf16Z("plain").ok());
  auto r = Utf8ToUtf16Z(std::string("a\0b", 3));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "invalid argument");
  const WCHAR buf[] = {WSTR('x'), WSTR('y'), 0, WSTR('z')};
  EXPECT_EQ(Utf16BufferToUtf8(buf, 4), "xy");
  EXPECT_EQ(Utf16BufferToUtf8(buf, 1), "x");
  EXPECT_EQ(Utf16ZToUtf8(nullptr), "");
}

}  // namespace
}  // namespace core
