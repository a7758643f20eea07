// The reader's errors that callers may tell apart.
#pragma once

#include <string_view>

#include "core/error.h"

namespace pkcs12ext {

// The MAC does not match: the password is wrong (or the bundle was altered).
extern const core::Error ErrIncorrectPassword;
// The decrypted padding is wrong.
extern const core::Error ErrDecryption;
// A feature of the standard that the reader does not support; its text is "pkcs12: " and the
// reason.
extern const core::Error ErrNotImplemented;

core::Error NotImplemented(std::string_view reason);

}  // namespace pkcs12ext
