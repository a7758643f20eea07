// The module's process-wide state: its count of live provider, filter and tile objects and
// server locks (the module may be unloaded only at zero), and its own module handle.
#pragma once

#include "platform/win32.h"

namespace credprovider {

extern LONG g_dllRefCount;
// Set by DllMain; the tile loads its image from this module.
extern HINSTANCE g_hInstance;

inline void DllAddRef() { InterlockedIncrement(&g_dllRefCount); }
inline void DllRelease() { InterlockedDecrement(&g_dllRefCount); }

}  // namespace credprovider
