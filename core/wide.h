// The type of a UTF-16 code unit at the Windows boundary: what Windows declares WCHAR as
// (wchar_t there, 16 bits), char16_t here. platform/win32.h's WString is this same string type;
// core keeps its own name for it because core does not include Windows declarations.
#pragma once

#include <string>
#include <string_view>

namespace core {

#ifdef _WIN32
using WideChar = wchar_t;
#else
using WideChar = char16_t;
#endif
static_assert(sizeof(WideChar) == 2, "a wide character is one UTF-16 code unit");

using WideString = std::basic_string<WideChar>;
using WideStringView = std::basic_string_view<WideChar>;

}  // namespace core
