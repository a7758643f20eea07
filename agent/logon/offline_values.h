// Readers of the stored offline values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace agent {

// Percent-unescaping by the rules of a URL query: "%XX" is the byte XX, "+" a blank. A "%"
// without two hexadecimal digits after it is an error, which names its place, never the text.
core::Result<std::string> QueryUnescape(std::string_view text);

// What the pattern "OTP:(.*)\?" captures in `text`: from the first "OTP:" that a "?" follows
// on the same line, to the last "?" of that line. None without such a match.
std::optional<std::string> OtpLabel(std::string_view text);

}  // namespace agent
