// The build constants of the brand and version. Every program is built for one brand; the
// values are defined by the brand library that the program is linked with (platform_brand
// and its variants), so one set of libraries serves every brand.
#pragma once

#include <string_view>

namespace brand {

extern const std::string_view COMPANY;    // "Marvalen" or "Quessard"
extern const std::string_view VERSION;    // "19.3"
extern const std::string_view BUILD_NUM;  // "135"
// Text flags: set only when they equal "true" exactly.
extern const std::string_view NOTYET;
extern const std::string_view DEBUG;

// True only for the exact text "true" (case-sensitive).
constexpr bool IsFlagSet(std::string_view flag) { return flag == "true"; }

inline bool IsMarvalenAgent() { return COMPANY == "Marvalen"; }
inline bool IsQuessardAgent() { return COMPANY == "Quessard"; }
inline bool IsNotYet() { return IsFlagSet(NOTYET); }
inline bool IsDebug() { return IsFlagSet(DEBUG); }

}  // namespace brand
