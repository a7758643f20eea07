// The local accounts the service keeps for cloud users who are not directory users: the name
// picked for a cloud user, the account created or its password reset, the service's ownership
// mark, the password flag and the local groups the cloud assigns, and the record of the name.
//
// Settings (plain, keys and values in lower case):
//   "user-ours-<local account>"     the cloud user who owns the account (written online only)
//   "localuser-map-<cloud user>"    the local account picked when it is not the default name
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "rest/cloudclient_interface.h"

namespace agent {

// Local account names are cut to this many bytes.
inline constexpr size_t kMaxLocalUserNameBytes = 20;
// The groups every provisioned account belongs to, besides the cloud's.
inline constexpr const char* kDefaultLocalGroups[] = {"Users", "Remote Desktop Users"};

// The local account name for `cloud_user`, or "" for the default name (the part of the cloud
// user name before its first "@").
std::string getLocalUsername(const std::string& cloud_user);

struct LocalAccount {
  std::string Name;
  std::string Password;
};

// Creates the account or resets its password, then (online, with `client`) marks it, sets the
// flag that forbids a password change and brings its groups in line with the cloud's. Setups
// of one account name run one at a time.
core::Result<LocalAccount> setupLocalUser(const std::string& cloud_user,
                                          const std::string& display_name,
                                          const std::string& password, const std::string& name_hint,
                                          bool offline, rest::CloudClient* client);
// A logon's whole account work: the name picked, the setup, and the name record. Logons of
// one cloud user run it one at a time, so that two at once end with one account.
core::Result<LocalAccount> provisionLocalUser(const std::string& cloud_user,
                                              const std::string& display_name,
                                              const std::string& password, bool offline,
                                              rest::CloudClient* client);
core::Status setupUserAccount(const std::string& cloud_user, const std::string& name,
                              rest::CloudClient& client);

core::Result<std::vector<std::string>> GetCloudUsersLocalGroups(rest::CloudClient& client,
                                                                const std::string& cloud_user);

bool isUserOurs(std::string_view name);
void markUserOurs(std::string_view name, std::string_view cloud_user);
bool isMyLocalUser(std::string_view cloud_user, std::string_view name);
void saveMyLocalUser(std::string_view cloud_user, std::string_view name);
std::string getMyLocalUser(std::string_view cloud_user);

}  // namespace agent
