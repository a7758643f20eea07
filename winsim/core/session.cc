#include "winsim/core/session.h"

#include <atomic>

namespace winsim {
namespace {
std::atomic<DWORD> g_session{0};
}

DWORD CurrentSessionId() { return g_session.load(); }
void SetCurrentSessionId(DWORD session_id) { g_session = session_id; }

}  // namespace winsim
