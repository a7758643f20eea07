// The module table behind LoadLibraryW and GetProcAddress (declared in winsim/core/kernel.h).
#pragma once

#include "winsim/core/kernel.h"
