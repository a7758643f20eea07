// What the rest of the stand-in needs of data protection.
//
// Each account has one 32-byte key, <root>/dpapi/<SID>/key, in a folder of the account's own
// (owned by its uid, mode 0700) and readable by it alone. The folder above is root's, mode
// 1733: nobody may list it or remove another's folder. `winsim init` makes the local system
// account's folder and key, so that no other account can take that name first; root, acting
// for any account, moves aside what another account put at that account's name. Any other
// account makes its own folder on first use, and cannot use data protection while another
// account holds its name (a known limit of the stand-in).
#pragma once

#include <filesystem>

#include "core/result.h"

namespace winsim {

std::filesystem::path DpapiDir();
// Makes the key folder (root only); done on first use when root gets there first.
bool EnsureDpapiDir();
// The key folder and the local system account's key (root only; part of winsim init).
core::Status InitDpapi();

// Whether the machine has ncrypt.dll: unless HKLM\SOFTWARE\Winsim "NcryptPresent" is 0.
bool NcryptModulePresent();

}  // namespace winsim
