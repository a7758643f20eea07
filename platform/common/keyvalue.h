// The "key:value" / "key=value" lines of resource settings, from a file and the command line.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace common {

// A line of this many bytes or more is where reading ends. Stopping there silently, and
// going on with the lines before it, would apply a file's settings with the rest of them
// lost and nobody told; the reader refuses the file instead.
inline constexpr size_t kMaxLineBytes = 64 * 1024;

// Reads the file at the Windows path `file_path` (none when empty), skipping comment lines
// ("#" in the first column) and lines of blanks only, then appends `pairs` unfiltered. Every
// line must be "<key><blanks>[=:]<blanks><value>"; a later key replaces an earlier one, so the
// pairs override the file. A line of kMaxLineBytes or more is an error naming its number.
core::Result<std::map<std::string, std::string>> Parse(std::string_view file_path,
                                                       const std::vector<std::string>& pairs);

// The same over file content already in memory; `source` names it in errors.
core::Result<std::map<std::string, std::string>> ParseText(std::string_view content,
                                                           std::string_view source,
                                                           const std::vector<std::string>& pairs);

}  // namespace common
