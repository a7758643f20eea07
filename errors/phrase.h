// The product phrase the error texts are filled with.
#pragma once

#include <string>

namespace errors {

std::string IdentityPlatformPhrase();

}  // namespace errors
