// The safe string calls of strsafe.h: a formatter of the wide printf family (as Windows' own:
// `%s` and `%c` wide, `%S` and `%C` narrow; `h` and `l` pick narrow and wide explicitly) and
// the copies, each bounded by the destination's size in characters.
#include <cstring>
#include <string>

#include "winsim/com/api.h"

namespace winsim {
namespace {

using Wide = std::u16string;

bool BadSize(size_t cch) { return cch == 0 || cch > STRSAFE_MAX_CCH; }

// Narrow text is read in the ANSI code page, as the C runtime's wide printf does.
void AppendNarrow(Wide& out, const char* s, size_t max) {
  for (size_t i = 0; i < max && s[i] != 0; ++i) {
    WCHAR w = 0;
    MultiByteToWideChar(CP_ACP, 0, s + i, 1, &w, 1);
    out.push_back(w);
  }
}

void AppendWide(Wide& out, const WCHAR* s, size_t max) {
  for (size_t i = 0; i < max && s[i] != 0; ++i) out.push_back(s[i]);
}

struct Conversion {
  bool left = false, zero = false, plus = false, space = false, alt = false;
  int width = 0;
  int precision = -1;
  enum { kDefault, kShort, kLong, kLongLong, kSize } length = kDefault;
};

void Pad(Wide& out, const Wide& body, const Conversion& conversion, bool numeric) {
  size_t width = conversion.width > 0 ? static_cast<size_t>(conversion.width) : 0;
  if (body.size() >= width) {
    out += body;
    return;
  }
  size_t fill = width - body.size();
  if (conversion.left) {
    out += body;
    out.append(fill, ' ');
  } else if (conversion.zero && numeric && conversion.precision < 0) {
    // Zeros go after a sign or a 0x prefix.
    size_t prefix = 0;
    if (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) prefix = 1;
    if (body.size() >= prefix + 2 && body[prefix] == '0' &&
        (body[prefix + 1] == 'x' || body[prefix + 1] == 'X')) {
      prefix += 2;
    }
    out.append(body, 0, prefix);
    out.append(fill, '0');
    out.append(body, prefix, Wide::npos);
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

Wide Digits(unsigned long long v, unsigned base, bool upper, int precision) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  Wide d;
  while (v != 0) {
    d.insert(d.begin(), static_cast<WCHAR>(set[v % base]));
    v /= base;
  }
  size_t min = precision < 0 ? 1 : static_cast<size_t>(precision);
  while (d.size() < min) d.insert(d.begin(), '0');
  return d;
}

Wide Format(const WCHAR* fmt, va_list args) {
  Wide out;
  for (const WCHAR* p = fmt; *p != 0; ++p) {
    if (*p != '%') {
      out.push_back(*p);
      continue;
    }
    const WCHAR* start = p++;
    if (*p == '%') {
      out.push_back('%');
      continue;
    }
    Conversion conversion;
    for (;; ++p) {
      if (*p == '-') conversion.left = true;
      else if (*p == '0') conversion.zero = true;
      else if (*p == '+') conversion.plus = true;
      else if (*p == ' ') conversion.space = true;
      else if (*p == '#') conversion.alt = true;
      else break;
    }
    if (*p == '*') {
      conversion.width = va_arg(args, int);
      if (conversion.width < 0) {
        conversion.left = true;
        conversion.width = -conversion.width;
      }
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') conversion.width = conversion.width * 10 + (*p++ - '0');
    }
    if (*p == '.') {
      ++p;
      conversion.precision = 0;
      if (*p == '*') {
        conversion.precision = va_arg(args, int);
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') conversion.precision = conversion.precision * 10 + (*p++ - '0');
      }
    }
    bool narrow_text = false, wide_text = false;
    if (*p == 'h') {
      conversion.length = Conversion::kShort;
      narrow_text = true;
      ++p;
      if (*p == 'h') ++p;
    } else if (*p == 'l' || *p == 'w') {
      conversion.length = Conversion::kLong;
      wide_text = true;
      ++p;
      if (*p == 'l') {
        conversion.length = Conversion::kLongLong;
        ++p;
      }
    } else if (*p == 'I' && p[1] == '6' && p[2] == '4') {
      conversion.length = Conversion::kLongLong;
      p += 3;
    } else if (*p == 'z' || *p == 'I') {
      conversion.length = Conversion::kSize;
      ++p;
    }
    WCHAR conv = *p;
    if (conv == 0) {
      // A format that ends inside a conversion is written as it stands.
      AppendWide(out, start, static_cast<size_t>(-1));
      break;
    }
    switch (conv) {
      case 'd':
      case 'i': {
        long long v;
        if (conversion.length == Conversion::kLongLong) v = va_arg(args, long long);
        else if (conversion.length == Conversion::kSize) v = va_arg(args, ptrdiff_t);
        else if (conversion.length == Conversion::kShort) v = static_cast<short>(va_arg(args, int));
        else if (conversion.length == Conversion::kLong) v = va_arg(args, long);
        else v = va_arg(args, int);
        unsigned long long mag = v < 0 ? 0ULL - static_cast<unsigned long long>(v)
                                       : static_cast<unsigned long long>(v);
        Wide body = Digits(mag, 10, false, conversion.precision);
        if (v < 0) body.insert(body.begin(), '-');
        else if (conversion.plus) body.insert(body.begin(), '+');
        else if (conversion.space) body.insert(body.begin(), ' ');
        Pad(out, body, conversion, true);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        unsigned long long v;
        if (conversion.length == Conversion::kLongLong) v = va_arg(args, unsigned long long);
        else if (conversion.length == Conversion::kSize) v = va_arg(args, size_t);
        else if (conversion.length == Conversion::kShort) v = static_cast<unsigned short>(va_arg(args, unsigned));
        else if (conversion.length == Conversion::kLong) v = va_arg(args, unsigned long);
        else v = va_arg(args, unsigned);
        unsigned base = conv == 'u' ? 10 : conv == 'o' ? 8 : 16;
        Wide body = Digits(v, base, conv == 'X', conversion.precision);
        if (conversion.alt && v != 0 && base == 16) body.insert(0, conv == 'X' ? u"0X" : u"0x");
        if (conversion.alt && base == 8 && body[0] != '0') body.insert(body.begin(), '0');
        Pad(out, body, conversion, true);
        break;
      }
      case 'p': {
        auto v = reinterpret_cast<uintptr_t>(va_arg(args, void*));
        Pad(out, Digits(v, 16, true, 16), conversion, false);
        break;
      }
      case 'c':
      case 'C': {
        int v = va_arg(args, int);
        Wide body;
        if ((conv == 'c' && !narrow_text) || wide_text) {
          body.push_back(static_cast<WCHAR>(v));
        } else {
          char c = static_cast<char>(v);
          AppendNarrow(body, &c, 1);
        }
        Pad(out, body, conversion, false);
        break;
      }
      case 's':
      case 'S': {
        size_t max = conversion.precision < 0 ? static_cast<size_t>(-1) : size_t(conversion.precision);
        Wide body;
        if ((conv == 's' && !narrow_text) || wide_text) {
          const WCHAR* s = va_arg(args, const WCHAR*);
          AppendWide(body, s == nullptr ? u"(null)" : s, max);
        } else {
          const char* s = va_arg(args, const char*);
          AppendNarrow(body, s == nullptr ? "(null)" : s, max);
        }
        Pad(out, body, conversion, false);
        break;
      }
      default:
        // Not a conversion this formatter knows: written as it stands.
        out.append(start, p + 1);
        break;
    }
  }
  return out;
}

// Copies `text` into the destination, cut to fit; reports a cut.
HRESULT CopyOut(LPWSTR dest, size_t cch, const WCHAR* text, size_t length) {
  bool fits = length < cch;
  size_t n = fits ? length : cch - 1;
  std::memmove(dest, text, n * sizeof(WCHAR));
  dest[n] = 0;
  return fits ? S_OK : STRSAFE_E_INSUFFICIENT_BUFFER;
}

size_t Length(const WCHAR* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

}  // namespace
}  // namespace winsim

extern "C" {

HRESULT StringCchVPrintfW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszFormat, va_list argList) {
  if (pszDest == nullptr || winsim::BadSize(cchDest)) return STRSAFE_E_INVALID_PARAMETER;
  if (pszFormat == nullptr) {
    pszDest[0] = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  va_list copy;
  va_copy(copy, argList);
  std::u16string text = winsim::Format(pszFormat, copy);
  va_end(copy);
  return winsim::CopyOut(pszDest, cchDest, text.data(), text.size());
}

HRESULT StringCchPrintfW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  HRESULT hr = StringCchVPrintfW(pszDest, cchDest, pszFormat, args);
  va_end(args);
  return hr;
}

HRESULT StringCchCopyW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc) {
  if (pszDest == nullptr || winsim::BadSize(cchDest)) return STRSAFE_E_INVALID_PARAMETER;
  if (pszSrc == nullptr) pszSrc = u"";
  return winsim::CopyOut(pszDest, cchDest, pszSrc, winsim::Length(pszSrc));
}

HRESULT StringCchCopyNW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc, size_t cchToCopy) {
  if (pszDest == nullptr || winsim::BadSize(cchDest) || cchToCopy > STRSAFE_MAX_CCH) {
    return STRSAFE_E_INVALID_PARAMETER;
  }
  if (pszSrc == nullptr) pszSrc = u"";
  size_t n = 0;
  while (n < cchToCopy && pszSrc[n] != 0) ++n;
  return winsim::CopyOut(pszDest, cchDest, pszSrc, n);
}

HRESULT StringCchCatW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc) {
  if (pszDest == nullptr || winsim::BadSize(cchDest)) return STRSAFE_E_INVALID_PARAMETER;
  size_t have = 0;
  while (have < cchDest && pszDest[have] != 0) ++have;
  if (have == cchDest) return STRSAFE_E_INVALID_PARAMETER;
  if (pszSrc == nullptr) pszSrc = u"";
  return winsim::CopyOut(pszDest + have, cchDest - have, pszSrc, winsim::Length(pszSrc));
}

HRESULT StringCchLengthW(LPCWSTR psz, size_t cchMax, size_t* pcchLength) {
  if (psz == nullptr || cchMax > STRSAFE_MAX_CCH) {
    if (pcchLength != nullptr) *pcchLength = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  size_t n = 0;
  while (n < cchMax && psz[n] != 0) ++n;
  if (n == cchMax) {
    if (pcchLength != nullptr) *pcchLength = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  if (pcchLength != nullptr) *pcchLength = n;
  return S_OK;
}

}  // extern "C"
