// Local users and groups of this computer, facts about the computer and its domain, and the
// logon credential-provider switches.
//
// Account operations always act on the local computer, through netapi32's procedures bound by
// name on first use. Errors carry the Net* status as their Windows code; no message carries a
// password.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/random/random.h"
#include "platform/win32.h"

namespace osapi {

// The Windows records the account operations pass and read.
using userInfo1 = USER_INFO_1;
using userInfo1003 = USER_INFO_1003;
using userInfo1008 = USER_INFO_1008;
using userInfo1011 = USER_INFO_1011;
using localGroupInfo1 = LOCALGROUP_INFO_1;
using localGroupMembersInfo3 = LOCALGROUP_MEMBERS_INFO_3;

// Creates a plain local user whose password never expires, sets its full name and adds it to
// "Remote Desktop Users" (a failure there is ignored) and "Users".
core::Status UserAdd(std::string_view username, std::string_view fullname,
                     std::string_view password);
core::Status ChangePassword(std::string_view username, std::string_view password);
// Membership of <host>\<username>, the host being the computer's DNS host name.
core::Status AddGroupMembership(std::string_view username, std::string_view groupname);
core::Status RemoveGroupMembership(std::string_view username, std::string_view groupname);
// Direct local-group memberships, in the order the system lists them.
core::Result<std::vector<std::string>> GetUserLocalGroups(std::string_view username);
// Sets (true) or clears (false) the flag that forbids the user to change the password.
core::Status TogglerUserPasswordCantChange(std::string_view username, bool disabled);
core::Result<bool> UserExists(std::string_view username);
core::Result<bool> GroupExists(std::string_view groupname);
core::Status GroupAdd(std::string_view groupname, std::string_view comment);
// Whether the account has the administrator privilege level.
core::Result<bool> IsLocalUserAdmin(std::string_view username);
// Equal under Unicode simple case folding, character by character ("ß" does not match "SS").
bool IsSameUsername(std::string_view usrname1, std::string_view usrname2);

// `length` (at least 1) characters drawn without bias from the 88-character alphabet, with the
// secure random source; the process ends when that source fails (no weaker password is ever
// made). A length below 1 gives the empty text.
std::string GenerateRandomPassword(int length);
// As GenerateRandomPassword, from `source`; its failure is returned.
core::Result<std::string> GenerateRandomPasswordFrom(const rng::ByteSource& source, int length);
inline constexpr std::string_view kPasswordAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!@#$%^&*()-_=+,.?/:;{}[]`~";

// The zero-terminated UTF-16 text at `units` (never null), at most 4096 units of it.
std::string UTF16toString(const WCHAR* units);

// The account flag word and its changes; internal, here for the tests.
core::Result<uint32_t> userGetFlags(std::string_view username);
core::Status userSetFlags(std::string_view username, uint32_t flags);
core::Status userAddFlags(std::string_view username, uint32_t flags);
core::Status userDelFlags(std::string_view username, uint32_t flags);
core::Status userUpdateFullname(std::string_view username, std::string_view fullname);

// "<ProductName> Version <ReleaseId> (Build <CurrentBuildNumber>)", or "windows".
std::string GetOperatingSystemName();
// The device-management id, else the dash-free machine GUID, else empty.
std::string GetDeviceID();
// The NetBIOS name of the joined domain; empty in a workgroup.
core::Result<std::string> GetJoinedDomainNetbios();
// "<HostName>.<Domain>", or the plain host name.
std::string GetHostFqdn();
bool IsDomainController();

// Whether the credential provider with class id `cpGuid` (in braces), or its filter, is on.
core::Result<bool> IsCredentialProviderEnabled(std::string_view cpGuid);
// Switches this system's credential provider and its filter on or off. Failures are logged and
// returned.
core::Status EnableCredentialProvider(bool isEnabled);
// The class id of this system's credential provider, by brand.
std::string CredentialProviderClassId();

}  // namespace osapi
