// How the logon handler tells whose a user name is: the Windows account a name resolves to,
// and whether a name's domain part names this computer.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace agent {

// A user account as the system's account-name lookup found it.
struct WindowsAccount {
  std::string Name;  // "DOMAIN\user"
  std::string Sid;   // "S-1-5-21-...-500"
};

// Looks `name` up as a Windows user account (any form the system's lookup takes: "user",
// "DOMAIN\user", "user@dns.domain"); an account of another kind counts as not found.
core::Result<WindowsAccount> LookupWindowsUser(std::string_view name);

// This computer's own names: its physical DNS host name cut at the first "." (the label) and
// its NetBIOS name. Fails only when the DNS host name cannot be read; a NetBIOS name that
// cannot be read is left empty.
struct ComputerNames {
  std::string Host;   // the physical DNS host name as read
  std::string Label;  // Host up to its first "."
  std::string Netbios;
};
core::Result<ComputerNames> GetComputerNames();

// Whether the domain part of an account name names this computer: its NetBIOS name or its
// DNS host label, case ignored. Local accounts carry the NetBIOS name, which differs from the
// label when the host name is longer than 15 characters.
bool IsThisComputer(const ComputerNames& names, std::string_view domain_part);

// Whether `name` begins with "<one of this computer's names>\" (case ignored).
bool HasThisComputerPrefix(const ComputerNames& names, std::string_view name);

// The lower-case form the settings keys of users are written in.
std::string LowerName(std::string_view name);

// The longest start of `text` of at most `max_bytes` bytes that ends on a UTF-8 character
// boundary.
std::string CutUtf8(std::string_view text, size_t max_bytes);

}  // namespace agent
