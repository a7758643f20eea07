#include "platform/windows/system.h"

namespace windows {

const core::Error ErrInvalidParameter = core::Error::Sentinel("Invalid Paramter.");

}  // namespace windows
