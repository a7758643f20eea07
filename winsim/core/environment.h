// Windows' environment variables for the stand-in: the real environment first, then the
// values Windows gives every process ("SystemRoot", "ProgramData", ...), then the ones that
// depend on the calling account ("USERPROFILE", "LOCALAPPDATA", ...) from the provider the
// account layer installs.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace winsim {

std::optional<std::string> LookupEnvironment(const std::string& name);
// Replaces each %NAME% that is set; others stay as written, as Windows leaves them.
std::string ExpandEnvironment(const std::string& text);

// The per-account variables; given the variable name (upper case), returns its value.
using AccountEnvironmentProvider = std::function<std::optional<std::string>(const std::string&)>;
void SetAccountEnvironmentProvider(AccountEnvironmentProvider provider);

}  // namespace winsim
