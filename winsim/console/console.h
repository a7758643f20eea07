// Stand-in internals of the console: which descriptor a standard handle stands for.
#pragma once

#include "winsim/core/wintypes.h"

namespace winsim {

// The POSIX descriptor behind a handle of GetStdHandle, or -1 for any other handle.
int StdHandleDescriptor(HANDLE handle);

}  // namespace winsim
