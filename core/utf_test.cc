#include "core/utf.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(UtfTest, RoundTripsAndReplacements) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"caf\xC3\xA9", u"caf\u00e9"},
      {"\xE2\x82\xAC", u"\u20ac"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
  }
  // Invalid UTF-8: one U+FFFD per bad byte.
  EXPECT_EQ(Utf8ToUtf16("a\xFF"
                        "b"),
            u"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xE2\x82"), u"\uFFFD\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
  // Lone surrogates in UTF-16.
  const char16_t lone_high[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(Utf16ToUtf8(lone_high),
            "a\xEF\xBF\xBD"
            "b");
  const char16_t lone_low[] = {0xDC00, 0};
  EXPECT_EQ(Utf16ToUtf8(lone_low), "\xEF\xBF\xBD");
}

TEST(UtfTest, NulInsideIsRefusedWhereItWouldCut) {
  EXPECT_TRUE(Utf8ToUtf16Z("plain").ok());
  auto r = Utf8ToUtf16Z(std::string("a\0b", 3));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "invalid argument");
  const char16_t buf[] = {u'x', u'y', 0, u'z'};
  EXPECT_EQ(Utf16BufferToUtf8(buf, 4), "xy");
  EXPECT_EQ(Utf16BufferToUtf8(buf, 1), "x");
  EXPECT_EQ(Utf16ZToUtf8(nullptr), "");
}

}  // namespace
}  // namespace core
