// The path the C++ file calls take for a Windows path: the path itself on Windows, the
// machine's mapping of it under the stand-in.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace common {

std::filesystem::path NativePath(std::string_view windows_path);

// std::fopen of a native path (on Windows its wide form, so that any name opens).
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);

}  // namespace common
