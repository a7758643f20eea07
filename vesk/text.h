// Small text helpers the vesk files share.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

namespace vesk {

// ASCII letters in lower case (thumbprints, setting keys, subject texts compared).
inline std::string AsciiLower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace vesk
