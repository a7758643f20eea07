// What the rest of the stand-in needs of data protection.
//
// Each account has one 32-byte key in <root>/dpapi/<SID>.key, owned by that account's uid and
// readable by it alone, made on the account's first use. The folder is root's, mode 1733:
// anyone may add a file, nobody may list it or remove another's.
#pragma once

#include <filesystem>

namespace winsim {

std::filesystem::path DpapiDir();
// Makes the key folder (root only); done on first use when root gets there first.
bool EnsureDpapiDir();

// Whether the machine has ncrypt.dll: unless HKLM\SOFTWARE\Winsim "NcryptPresent" is 0.
bool NcryptModulePresent();

}  // namespace winsim
