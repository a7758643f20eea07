#include "platform/unicode/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace unicode {
namespace {

TEST(EqualFoldTest, SimpleCaseFoldingCodePointByCodePoint) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Alice", "ALICE", true},
      {"alice", "alicf", false},
      {"nguy\u1EC5n", "NGUY\u1EC4N", true},  // nguyễn / NGUYỄN
      {"\u00FF", "\u0178", true},            // ÿ / Ÿ (Latin-1 and Latin Extended-A)
      {"\u0178", "\u0179", false},           // Ÿ / Ź
      {"\u00B5", "\u03BC", true},            // micro sign / mu
      {"\u03C2", "\u03C3", true},            // final sigma / sigma
      {"\u03A3", "\u03C2", true},            // capital sigma / final sigma
      {"\uFF41", "\uFF21", true},            // fullwidth a / A
      {"\u212A", "k", true},                 // Kelvin sign / k
      {"\u01C6", "\u01C4", true},            // ǆ / Ǆ
      {"\u01C5", "\u01C6", true},            // ǅ (title case) / ǆ
      {"\u1E9E", "\u00DF", true},            // capital sharp s / sharp s
      {"Stra\u00DFe", "STRASSE", false},     // no folding that changes the length
      {"\u0130", "i", false},                // dotted capital I folds only in full (or Turkic)
      {"\U00010400", "\U00010428", true},    // Deseret, beyond the 16-bit plane
      {"alice", "alice ", false},
      {"", "", true},
      {"a\xFF", "A\xFF", true},  // a byte outside UTF-8 equals itself
      {"a\xFF", "a\xFE", false},
      {"\xC3", "\u00C3", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(EqualFold(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

TEST(TrimSpaceTest, UnicodeWhiteSpaceAtBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {" \t alice \r\n", "alice"},
      {"\u00A0alice\u3000", "alice"},  // no-break space, ideographic space
      {"\u2028\u0085a b\u202F", "a b"},
      {"\u200Balice", "\u200Balice"},  // a zero-width space is no white space
      {"\u3000\u00A0 ", ""},
      {"", ""},
      {"\xFF \xFF", "\xFF \xFF"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(TrimSpace(in), want) << in;
}

}  // namespace
}  // namespace unicode
