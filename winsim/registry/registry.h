// What the rest of the stand-in (init, the tool, the account layer, test fixtures) needs of
// the registry beyond the Windows calls.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "winsim/core/wintypes.h"

namespace winsim::registry {

// Descriptors the machine's own hives start with.
inline constexpr char kMachineHiveSddl[] =
    "O:BAG:SYD:PAI(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)";
inline constexpr char kSystemOnlyHiveSddl[] = "O:SYG:SYD:PAI(A;CI;KA;;;SY)";
// A user's hive: that user, SYSTEM and the Administrators have full control.
std::string UserHiveSddl(std::string_view user_sid);

// Makes a user hive file (NTUSER.DAT) owned by `owner`, readable and writable by it and, as its
// descriptor says, by the Administrators (the machine's elevation group).
core::Status CreateUserHive(const std::filesystem::path& file, std::string_view user_sid,
                            uid_t owner);

// The full name of a predefined key ("HKEY_LOCAL_MACHINE") or the short form reg.exe accepts
// ("HKLM"), without regard to case; null when `name` is neither.
HKEY PredefinedKeyFromName(std::string_view name);
const char* PredefinedKeyName(HKEY key);

// A value as "TYPE:data" (REG_SZ:text, REG_EXPAND_SZ:text, REG_DWORD:n, REG_QWORD:n with n in
// decimal or 0x hex, REG_BINARY:hex digits, REG_MULTI_SZ:a\0b with the two characters "\0"
// between the strings, REG_NONE:hex digits) in the bytes the registry stores.
struct TypedValue {
  DWORD type = 0;
  std::vector<BYTE> data;
};
core::Result<TypedValue> ParseTypedValue(std::string_view text);
// The same for the type name and the data apart (reg.exe's /t and /d); `separator` splits
// REG_MULTI_SZ data.
core::Result<TypedValue> ParseValueData(std::string_view type_name, std::string_view data,
                                        std::string_view separator = "\\0");
core::Result<DWORD> ParseTypeName(std::string_view type_name);
const char* TypeName(DWORD type);  // "REG_SZ", ...; "REG_UNKNOWN" for others

}  // namespace winsim::registry
