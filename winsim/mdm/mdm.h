// The machine's device-management state, kept in the stand-in's own registry key
// HKLM\SOFTWARE\Winsim\Mdm so that tests and `winsim reg` can set it:
//   "Allowed"          REG_DWORD  registration allowed (default 1)
//   "RegisteredUpn"    REG_SZ     present when the computer is registered
//   "ServiceUri"       REG_SZ     the service it registered with
//   "AccessTokenHash"  REG_SZ     SHA-256 of the token it registered with (never the token)
//   "<Procedure>Result" REG_DWORD an HRESULT the procedure returns instead of working
//                                 (RegisterResult, UnregisterResult, AllowedResult,
//                                 RegisteredResult)
// The module itself is present when HKLM\SOFTWARE\Winsim "MdmPresent" is 1.
#pragma once

namespace winsim {

inline constexpr char16_t kMdmKey[] = u"SOFTWARE\\Winsim\\Mdm";

// Whether the machine has MDMRegistration.dll.
bool MdmModulePresent();

}  // namespace winsim
