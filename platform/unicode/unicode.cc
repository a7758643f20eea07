#include "platform/unicode/unicode.h"

#include <cstdint>
#include <optional>

#include "core/utf.h"

#ifdef _WIN32
// icu.dll (Windows 10 version 1903 and later) exports ICU's C API under its plain names.
extern "C" {
int32_t __cdecl u_foldCase(int32_t c, uint32_t options);
int8_t __cdecl u_isUWhiteSpace(int32_t c);
}
#define U_FOLD_CASE_DEFAULT 0
#else
#include <unicode/uchar.h>
#endif

namespace unicode {
namespace {

// A byte outside well-formed UTF-8 stands for itself, past the code points, so that it equals
// no character.
constexpr char32_t kRawByte = 0x110000;

// The code point (or lone byte) at `pos`; `pos` moves past it.
char32_t Next(std::string_view s, size_t& pos) {
  size_t width = 1;
  std::optional<char32_t> c = core::DecodeUtf8(s, pos, width);
  char32_t out = c ? *c : kRawByte + static_cast<unsigned char>(s[pos]);
  pos += width;
  return out;
}

char32_t Fold(char32_t c) { return c < kRawByte ? SimpleFold(c) : c; }

}  // namespace

char32_t SimpleFold(char32_t c) {
  return static_cast<char32_t>(u_foldCase(static_cast<int32_t>(c), U_FOLD_CASE_DEFAULT));
}

bool IsWhiteSpace(char32_t c) { return u_isUWhiteSpace(static_cast<int32_t>(c)) != 0; }

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (Fold(Next(a, i)) != Fold(Next(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

std::string_view TrimSpace(std::string_view text) {
  size_t start = text.size(), end = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t at = pos;
    char32_t c = Next(text, pos);
    if (c < kRawByte && IsWhiteSpace(c)) continue;
    if (start == text.size()) start = at;
    end = pos;
  }
  return start < end ? text.substr(start, end - start) : std::string_view();
}

}  // namespace unicode
