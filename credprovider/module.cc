#include "credprovider/module.h"

namespace credprovider {

LONG g_dllRefCount = 0;

}  // namespace credprovider
