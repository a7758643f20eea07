// Steps of InitMachine whose facilities are not built yet. Each is removed from here when its
// facility provides it.
#include "winsim/init/init.h"

namespace winsim {


}  // namespace winsim
