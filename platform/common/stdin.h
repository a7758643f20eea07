// Standard input as bytes, whatever it is redirected to.
#pragma once

#include <cstddef>

#include "core/result.h"

namespace common {

// Reads at most `size` bytes; 0 at the end of the input (a pipe whose writer is gone included).
core::Result<size_t> ReadStandardInput(char* buffer, size_t size);

}  // namespace common
