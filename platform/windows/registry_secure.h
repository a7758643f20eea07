// Creating a registry key with a security descriptor of its own.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "platform/win32.h"

namespace windows {

struct SecureRegKey {
  HKEY key = nullptr;            // the caller's, to close
  bool opened_existing = false;  // the key was there: it keeps its own descriptor
};

// Creates or opens parent\path with `access`; a key that this call creates gets the descriptor
// `sddl` (none when empty). Failures are the system's errors.
core::Result<SecureRegKey> CreateSecureRegKey(HKEY parent, WStringView path, uint32_t access,
                                              std::string_view sddl);

}  // namespace windows
