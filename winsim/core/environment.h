// The environment moved to the security layer, whose answers depend on the calling account.
#pragma once

#include "winsim/security/environment.h"
