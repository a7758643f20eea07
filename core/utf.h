// Text at the Windows boundary: UTF-8 inside, UTF-16 (char16_t) across Windows calls.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace core {

// Invalid UTF-8 bytes become U+FFFD, one for each byte.
std::u16string Utf8ToUtf16(std::string_view s);
// A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);

// For a text handed to Windows as a NUL-terminated string: a NUL inside would cut it short,
// so such a text is refused ("invalid argument").
Result<std::u16string> Utf8ToUtf16Z(std::string_view s);

// The text of a NUL-terminated UTF-16 string (null gives the empty text).
std::string Utf16ZToUtf8(const char16_t* s);
// The text of a UTF-16 buffer of at most `max_chars`, up to its first NUL.
std::string Utf16BufferToUtf8(const char16_t* s, size_t max_chars);

void AppendUtf8(std::string& out, char32_t r);

}  // namespace core
