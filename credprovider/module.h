// The module's count of live provider, filter and tile objects and server locks: the module
// may be unloaded only at zero.
#pragma once

#include "platform/win32.h"

namespace credprovider {

extern LONG g_dllRefCount;

inline void DllAddRef() { InterlockedIncrement(&g_dllRefCount); }
inline void DllRelease() { InterlockedDecrement(&g_dllRefCount); }

}  // namespace credprovider
