// User profiles of the stand-in machine: what Windows makes at a user's first logon.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace winsim {

// Makes the profile of the local user `user_name`, as Windows does at the first logon: the
// folder C:\Users\<name> (owned by the account's bound uid, if any), the profile-list entry
// under the user's SID with "ProfileImagePath", and an empty hive NTUSER.DAT in the folder.
// Returns the SID. Root only; a profile that exists is left as it is.
core::Result<std::string> CreateUserProfile(std::string_view user_name);

}  // namespace winsim
