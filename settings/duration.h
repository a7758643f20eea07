// The standard duration notation: "2m0s", "1.5ms", "300ms", "2h45m", "-1.5h", "0".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"

namespace settings {

// Sign, then one or more decimal numbers (with an optional fraction) each followed by one of
// ns, us (µs, μs), ms, s, m, h; "0" alone is zero. An amount beyond a signed 64-bit count of
// nanoseconds is refused.
core::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace settings
