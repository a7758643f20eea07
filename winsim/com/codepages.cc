// MultiByteToWideChar and WideCharToMultiByte for UTF-8 (malformed input becomes U+FFFD) and
// the ANSI code page, which is Windows-1252 here (unmappable characters become the default
// character, "?").
#include <string>

#include "core/utf.h"
#include "winsim/com/api.h"
#include "winsim/core/kernel.h"

namespace winsim {
namespace {

// Windows-1252 at 0x80..0x9F; the five holes map to the C1 controls of the same value.
constexpr char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t From1252(unsigned char c) {
  if (c >= 0x80 && c <= 0x9F) return k1252High[c - 0x80];
  return c;
}

// The 1252 byte of a character, or -1.
int To1252(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  for (int i = 0; i < 32; ++i) {
    if (k1252High[i] == c) return 0x80 + i;
  }
  return -1;
}

bool IsAnsi(UINT cp) { return cp == CP_ACP || cp == CP_OEMCP || cp == 1252; }

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace
}  // namespace winsim

extern "C" {

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
  if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cchWideChar < 0 ||
      (lpWideCharStr == nullptr && cchWideChar != 0)) {
    return winsim::Fail(ERROR_INVALID_PARAMETER);
  }
  size_t size = cbMultiByte < 0 ? std::char_traits<char>::length(lpMultiByteStr) + 1
                                : static_cast<size_t>(cbMultiByte);
  std::string_view in(lpMultiByteStr, size);
  std::u16string out;
  if (CodePage == CP_UTF8) {
    if ((dwFlags & ~DWORD{MB_ERR_INVALID_CHARS}) != 0) return winsim::Fail(ERROR_INVALID_FLAGS);
    for (size_t pos = 0; pos < in.size();) {
      size_t width = 0;
      auto r = core::DecodeUtf8(in, pos, width);
      if (!r) {
        if (dwFlags & MB_ERR_INVALID_CHARS) return winsim::Fail(ERROR_NO_UNICODE_TRANSLATION);
        out.push_back(0xFFFD);
      } else if (*r >= 0x10000) {
        char32_t v = *r - 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
      } else {
        out.push_back(static_cast<char16_t>(*r));
      }
      pos += width;
    }
  } else if (winsim::IsAnsi(CodePage)) {
    if ((dwFlags & ~DWORD{MB_PRECOMPOSED | MB_ERR_INVALID_CHARS}) != 0) {
      return winsim::Fail(ERROR_INVALID_FLAGS);
    }
    for (char c : in) out.push_back(winsim::From1252(static_cast<unsigned char>(c)));
  } else {
    return winsim::Fail(ERROR_INVALID_PARAMETER);
  }
  if (cchWideChar == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(cchWideChar)) return winsim::Fail(ERROR_INSUFFICIENT_BUFFER);
  std::char_traits<char16_t>::copy(lpWideCharStr, out.data(), out.size());
  return static_cast<int>(out.size());
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                               LPBOOL lpUsedDefaultChar) {
  if (lpWideCharStr == nullptr || cchWideChar == 0 || cbMultiByte < 0 ||
      (lpMultiByteStr == nullptr && cbMultiByte != 0)) {
    return winsim::Fail(ERROR_INVALID_PARAMETER);
  }
  size_t size = cchWideChar < 0 ? std::char_traits<char16_t>::length(lpWideCharStr) + 1
                                : static_cast<size_t>(cchWideChar);
  std::string out;
  if (CodePage == CP_UTF8) {
    if ((dwFlags & ~DWORD{WC_ERR_INVALID_CHARS}) != 0) return winsim::Fail(ERROR_INVALID_FLAGS);
    // UTF-8 has no default character.
    if (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr) {
      return winsim::Fail(ERROR_INVALID_PARAMETER);
    }
    for (size_t i = 0; i < size; ++i) {
      char32_t c = lpWideCharStr[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size && lpWideCharStr[i + 1] >= 0xDC00 &&
          lpWideCharStr[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (lpWideCharStr[i + 1] - 0xDC00);
        ++i;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        if (dwFlags & WC_ERR_INVALID_CHARS) return winsim::Fail(ERROR_NO_UNICODE_TRANSLATION);
        c = 0xFFFD;
      }
      core::AppendUtf8(out, c);
    }
  } else if (winsim::IsAnsi(CodePage)) {
    if ((dwFlags & ~DWORD{WC_NO_BEST_FIT_CHARS | WC_COMPOSITECHECK}) != 0) {
      return winsim::Fail(ERROR_INVALID_FLAGS);
    }
    char fallback = lpDefaultChar != nullptr ? *lpDefaultChar : '?';
    bool used = false;
    for (size_t i = 0; i < size; ++i) {
      char32_t c = lpWideCharStr[i];
      // A surrogate pair is one character, and none of 1252.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size && lpWideCharStr[i + 1] >= 0xDC00 &&
          lpWideCharStr[i + 1] <= 0xDFFF) {
        ++i;
        c = 0x10000;
      }
      int b = winsim::To1252(c);
      if (b < 0) {
        used = true;
        out.push_back(fallback);
      } else {
        out.push_back(static_cast<char>(b));
      }
    }
    if (lpUsedDefaultChar != nullptr) *lpUsedDefaultChar = used ? TRUE : FALSE;
  } else {
    return winsim::Fail(ERROR_INVALID_PARAMETER);
  }
  if (cbMultiByte == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(cbMultiByte)) return winsim::Fail(ERROR_INSUFFICIENT_BUFFER);
  out.copy(lpMultiByteStr, out.size());
  return static_cast<int>(out.size());
}

}  // extern "C"
