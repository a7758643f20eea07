// Unicode character properties the system compares and trims user names and answers by: simple
// case folding and white space, from ICU's tables (Windows ships the same library as icu.dll).
#pragma once

#include <string_view>

namespace unicode {

// The simple case folding of one code point (the C and S rows of CaseFolding.txt: one code
// point to one, so "ß" stays itself while "ẞ" folds to it, and the Kelvin sign folds to "k").
char32_t SimpleFold(char32_t c);

// Whether `c` has the Unicode White_Space property (the ASCII blanks, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool IsWhiteSpace(char32_t c);

// Whether two UTF-8 texts are equal under simple case folding, code point by code point, so
// they always have as many code points. A byte that is not part of well-formed UTF-8 equals
// only the same byte.
bool EqualFold(std::string_view a, std::string_view b);

// `text` without the white space at either end.
std::string_view TrimSpace(std::string_view text);

}  // namespace unicode
