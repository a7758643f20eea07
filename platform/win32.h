// The one place the system takes its Windows declarations from: the SDK on Windows, the
// stand-in's own headers here. Nothing else in the system includes a winsim header.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include "winsim/certstore/api.h"
#include "winsim/console/api.h"
#include "winsim/core/kernel.h"
#include "winsim/core/winerror.h"
#include "winsim/core/wintypes.h"
#include "winsim/dpapi/api.h"
#include "winsim/eventlog/api.h"
#include "winsim/firmware/api.h"
#include "winsim/mdm/api.h"
#include "winsim/netapi/api.h"
#include "winsim/pipes/api.h"
#include "winsim/process/api.h"
#include "winsim/registry/api.h"
#include "winsim/scm/api.h"
#include "winsim/security/api.h"
#endif
