#include "core/utf.h"

#include <cstring>

namespace core {

void AppendUtf8(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    char32_t r = 0xFFFD;
    size_t width = 1;
    int n = 0;
    if (c < 0x80) {
      r = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      r = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      r = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      r = c & 0x07;
    } else {
      n = -1;
    }
    if (n > 0) {
      bool ok = i + static_cast<size_t>(n) < s.size();
      char32_t v = r;
      for (int k = 1; ok && k <= n; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
          ok = false;
        } else {
          v = (v << 6) | (cc & 0x3F);
        }
      }
      if (ok && ((n == 2 && v < 0x800) || (n == 3 && v < 0x10000) || v > 0x10FFFF ||
                 (v >= 0xD800 && v <= 0xDFFF))) {
        ok = false;
      }
      if (ok) {
        r = v;
        width = n + 1;
      } else {
        r = 0xFFFD;
      }
    } else if (n < 0) {
      r = 0xFFFD;
    }
    i += width;
    if (r >= 0x10000) {
      r -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (r >> 10));
      out += static_cast<char16_t>(0xDC00 + (r & 0x3FF));
    } else {
      out += static_cast<char16_t>(r);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

Result<std::u16string> Utf8ToUtf16Z(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return Error("invalid argument");
  return Utf8ToUtf16(s);
}

std::string Utf16ZToUtf8(const char16_t* s) {
  if (s == nullptr) return {};
  return Utf16ToUtf8(std::u16string_view(s));
}

std::string Utf16BufferToUtf8(const char16_t* s, size_t max_chars) {
  if (s == nullptr) return {};
  size_t n = 0;
  while (n < max_chars && s[n] != 0) ++n;
  return Utf16ToUtf8(std::u16string_view(s, n));
}

}  // namespace core
