#include "platform/logging/base/base.h"

#include <string>

#include "platform/logging/logging.h"
#include "platform/windows/token.h"
#include "settings/store.h"

namespace base {
namespace {

// The thread's impersonation token when there is one, else the process token.
core::Result<bool> CurrentTokenIsAdmin() {
  ASSIGN_OR_RETURN(windows::TokenHandle token, windows::GetCurrentToken(false));
  return windows::IsAdminsFromToken(token.get());
}

}  // namespace

void Init(std::string_view program_name) {
  // "LogLevel" comes from the settings store, read afresh at every line, so a change made by
  // another program takes effect at once.
  logging::SetSettingSource(&settings::GetStringSetting);
  logging::SetAdminCheck(&CurrentTokenIsAdmin);
  logging::Initialize(std::string(program_name) + ".log");
}

void Exit() { logging::Shutdown(); }

}  // namespace base
