// Text at the Windows boundary: UTF-8 inside, UTF-16 (WideString: WCHAR units) across Windows
// calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/wide.h"

namespace core {

// Invalid UTF-8 bytes become U+FFFD, one for each byte.
WideString Utf8ToUtf16(std::string_view s);
// A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(WideStringView s);

// For a text handed to Windows as a NUL-terminated string: a NUL inside would cut it short,
// so such a text is refused ("invalid argument").
Result<WideString> Utf8ToUtf16Z(std::string_view s);

// The text of a NUL-terminated UTF-16 string (null gives the empty text).
std::string Utf16ZToUtf8(const WideChar* s);
// The text of a UTF-16 buffer of at most `max_chars`, up to its first NUL.
std::string Utf16BufferToUtf8(const WideChar* s, size_t max_chars);

void AppendUtf8(std::string& out, char32_t r);

// The code point that starts at s[pos] and its width in bytes; an invalid byte (a bad lead, a
// missing or bad continuation, an overlong form, a surrogate, a value above U+10FFFF) gives
// nullopt with width 1, so a caller replaces each bad byte on its own.
std::optional<char32_t> DecodeUtf8(std::string_view s, size_t pos, size_t& width);

}  // namespace core
