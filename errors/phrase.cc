#include "errors/phrase.h"

namespace errors {

std::string IdentityPlatformPhrase() { return std::string(OSTREL_COMPANY) + " identity platform"; }

}  // namespace errors
