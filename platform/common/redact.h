// URLs as they may appear in error texts and log lines: a URL can carry a password (a proxy's
// "user:password@") or a secret in its query (the enrollment's one-time code), and neither may
// reach a message, a log or a screen that shows errors.
#pragma once

#include <string>
#include <string_view>

namespace common {

// `text` with every URL-like word masked: the user part of "scheme://user:password@host"
// becomes "xxxxx" and the value of every query parameter ("?a=1&b=2") becomes "xxxxx"; names,
// hosts and paths stay readable. A word is what lies between blanks and quotes.
std::string RedactUrls(std::string_view text);

}  // namespace common
