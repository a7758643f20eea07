// Windows' environment variables for the stand-in: the real environment first, then the
// values Windows gives every process ("SystemRoot", "ProgramData", ...), then the ones that
// depend on the calling account ("USERPROFILE", "LOCALAPPDATA", "USERNAME", ...), taken from
// the caller's token.
#pragma once

#include <optional>
#include <string>

namespace winsim {

std::optional<std::string> LookupEnvironment(const std::string& name);
// Replaces each %NAME% that is set; others stay as written, as Windows leaves them.
std::string ExpandEnvironment(const std::string& text);

}  // namespace winsim
