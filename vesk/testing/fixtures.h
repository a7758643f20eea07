// What the vesk tests share: the bundles of vesk/testdata, local users with profiles, a user
// logged on (the hive loaded under HKEY_USERS), and reads of a user's registry.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/win32.h"
#include "platform/windows/hive.h"

namespace vesk::testing {

// The bytes of vesk/testdata/<name>.
std::vector<uint8_t> Fixture(const std::string& name);

// A local user with a profile (folder, profile-list entry, hive file), bound to `uid` when
// given. Returns the SID text.
std::string AddUserWithProfile(const std::string& name, std::optional<uid_t> uid = std::nullopt);
// The mark the service's provisioning leaves: "user-ours-<account>" = the cloud user.
void MarkOwned(const std::string& account, const std::string& cloud_user);

// The user's hive loaded under HKEY_USERS\<SID>, as at the user's logon, until the end.
class LoggedOn {
 public:
  explicit LoggedOn(const std::string& sid);
  ~LoggedOn();

 private:
  windows::RegistryHiveLoader hive_;
};

// A value in the user's own registry (loaded for the read when the user is not logged on);
// none when absent.
std::optional<std::string> UserString(const std::string& sid, const std::string& key,
                                      const std::string& value);
std::optional<uint32_t> UserDword(const std::string& sid, const std::string& key,
                                  const std::string& value);
// The names of a key's values, or of its subkeys, in the user's registry.
std::vector<std::string> UserValueNames(const std::string& sid, const std::string& key);
std::vector<std::string> UserSubkeys(const std::string& sid, const std::string& key);
void SetUserString(const std::string& sid, const std::string& key, const std::string& value,
                   const std::string& data);
void SetUserDword(const std::string& sid, const std::string& key, const std::string& value,
                  uint32_t data);

// Thumbprints of the machine's Root store, lower case.
std::vector<std::string> RootThumbprints();

}  // namespace vesk::testing
