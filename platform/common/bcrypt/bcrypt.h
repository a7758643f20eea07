// The bcrypt password-hash check of the offline logon.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace common {

// True only when `hash` is a bcrypt hash ("$2a$", "$2b$" or "$2y$") of `password`. Anything
// else is false: another kind of hash, a malformed one, a password holding a NUL.
bool CheckBcryptHash(std::string_view password, std::string_view hash);

// A "$2b$" hash of `password` at `cost` (4 to 31) with a fresh random salt.
core::Result<std::string> BcryptHash(std::string_view password, int cost);

}  // namespace common
