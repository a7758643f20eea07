// What the stand-in's LSA shares between its files, and what tests may ask of it.
#pragma once

#include <cstddef>

#include "winsim/core/handles.h"
#include "winsim/core/wintypes.h"

namespace winsim {

// A connection of LsaConnectUntrusted.
class LsaConnection : public Object {};
bool IsLsaConnection(HANDLE handle);

namespace lsa {
// Buffers handed out by LsaLogonUser that LsaFreeReturnBuffer has not freed yet.
size_t OutstandingReturnBuffers();
}  // namespace lsa

}  // namespace winsim
