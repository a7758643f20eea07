#include "credprovider/module.h"

namespace credprovider {

LONG g_dllRefCount = 0;
HINSTANCE g_hInstance = nullptr;

}  // namespace credprovider
