// The product phrases derived from the brand, and the feature names (fixed for every brand).
#pragma once

#include <string>
#include <string_view>

namespace config {

// Built on first use from brand::COMPANY and never changed afterwards, so they are safe to
// read from any thread and from other packages' start-up code.
const std::string& MARVALEN_AGENT_CLIENT();          // "<COMPANY> agent"
const std::string& MARVALEN_AGENT_AUTHENTICATION();  // "<COMPANY> Agent Authentication"
const std::string& MARVALEN_IDENTITY_PLATFORM();     // "<COMPANY> identity platform"

inline constexpr std::string_view FEATURE_AAPM = "AAPM";
inline constexpr std::string_view FEATURE_AAPM_PRETTY_NAME =
    "Application-to-Application Password Management";
inline constexpr std::string_view FEATURE_AGENTAUTH = "AgentAuth";

}  // namespace config
