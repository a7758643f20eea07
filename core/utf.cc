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

std::optional<char32_t> DecodeUtf8(std::string_view s, size_t pos, size_t& width) {
  width = 1;
  auto c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) return c;
  size_t n;
  char32_t r;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 1;
    r = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 2;
    r = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 3;
    r = c & 0x07;
  } else {
    return std::nullopt;
  }
  if (pos + n >= s.size()) return std::nullopt;
  for (size_t i = 1; i <= n; ++i) {
    auto cc = static_cast<unsigned char>(s[pos + i]);
    if ((cc & 0xC0) != 0x80) return std::nullopt;
    r = (r << 6) | (cc & 0x3F);
  }
  if ((n == 2 && r < 0x800) || (n == 3 && r < 0x10000) || r > 0x10FFFF ||
      (r >= 0xD800 && r <= 0xDFFF)) {
    return std::nullopt;
  }
  width = n + 1;
  return r;
}

WideString Utf8ToUtf16(std::string_view s) {
  WideString out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t width;
    char32_t r = DecodeUtf8(s, i, width).value_or(0xFFFD);
    i += width;
    if (r >= 0x10000) {
      r -= 0x10000;
      out += static_cast<WideChar>(0xD800 + (r >> 10));
      out += static_cast<WideChar>(0xDC00 + (r & 0x3FF));
    } else {
      out += static_cast<WideChar>(r);
    }
  }
  return out;
}

std::string Utf16ToUtf8(WideStringView s) {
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

Result<WideString> Utf8ToUtf16Z(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return Error("invalid argument");
  return Utf8ToUtf16(s);
}

std::string Utf16ZToUtf8(const WideChar* s) {
  if (s == nullptr) return {};
  return Utf16ToUtf8(WideStringView(s));
}

std::string Utf16BufferToUtf8(const WideChar* s, size_t max_chars) {
  if (s == nullptr) return {};
  size_t n = 0;
  while (n < max_chars && s[n] != 0) ++n;
  return Utf16ToUtf8(WideStringView(s, n));
}

}  // namespace core
