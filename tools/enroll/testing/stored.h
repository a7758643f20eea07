// What the enrollment leaves in the registry, read the way the tests compare it.
#pragma once

#include <string>
#include <vector>

namespace enroll::testing {

// The agent's settings key of the main brand.
inline constexpr char kSettingsKey[] = "SOFTWARE\\Marvalen\\Agent";

// A value under HKLM\`key`: its REG_SZ text, "dword:N", "<binary>" for REG_BINARY, "<absent>".
std::string Stored(const std::string& name, const std::string& key = kSettingsKey);

// The names of the values under HKLM\`key` (none when it is missing).
std::vector<std::string> ValueNames(const std::string& key = kSettingsKey);

// The four switches agent authentication sets: remote desktop's network-level authentication,
// remote connections denied, the logon tile's provider and its filter "Disabled".
std::vector<std::string> LogonSwitches();

}  // namespace enroll::testing
