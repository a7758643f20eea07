// Privilege names and their LUIDs, with the values Windows gives them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "winsim/core/wintypes.h"

namespace winsim {

std::optional<LUID> PrivilegeLuid(std::string_view name);
// The name of a privilege LUID, empty when there is none.
std::string PrivilegeName(LUID luid);
// Its description, as whoami /priv shows it.
std::string PrivilegeDescription(std::string_view name);

}  // namespace winsim
