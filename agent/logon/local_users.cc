#include "agent/logon/local_users.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "agent/logon/names.h"
#include "core/format.h"
#include "platform/logging/logging.h"
#include "platform/osapi/osapi.h"
#include "settings/store.h"

namespace agent {
namespace {

constexpr char kUserOursPrefix[] = "user-ours-";
constexpr char kLocalUserMapPrefix[] = "localuser-map-";

std::string BeforeAt(std::string_view cloud_user) {
  return std::string(cloud_user.substr(0, cloud_user.find('@')));
}

std::string ReadText(const std::string& key) {
  return settings::GetStringSetting(key).value_or("");
}

// A name is free when no local account holds it; a lookup that fails counts as free.
bool NameIsFree(const std::string& name) { return !osapi::UserExists(name).value_or(false); }

// One lock per lower-case account name, alive while a setup holds or waits for it.
class NameLocks {
 public:
  std::shared_ptr<std::mutex> Get(const std::string& name) {
    std::lock_guard lock(mu_);
    for (auto it = locks_.begin(); it != locks_.end();) {
      it = it->second.expired() ? locks_.erase(it) : std::next(it);
    }
    std::string key = LowerName(name);
    auto held = locks_[key].lock();
    if (!held) {
      held = std::make_shared<std::mutex>();
      locks_[key] = held;
    }
    return held;
  }

 private:
  std::mutex mu_;  // guards locks_
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

NameLocks& SetupLocks() {
  static NameLocks* locks = new NameLocks;
  return *locks;
}
NameLocks& CloudUserLocks() {
  static NameLocks* locks = new NameLocks;
  return *locks;
}

bool Contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::string getLocalUsername(const std::string& cloud_user) {
  std::string hint = getMyLocalUser(cloud_user);
  if (!hint.empty()) {
    logging::Debugf("Get localuser hint %s for %s", hint, cloud_user);
    return hint;
  }
  const std::string whole = BeforeAt(cloud_user);
  std::string name = CutUtf8(whole, kMaxLocalUserNameBytes);
  const bool cut = name.size() < whole.size();
  if (cut) logging::Debugf("local user name truncated for %s", cloud_user);
  auto exists = osapi::UserExists(name);
  if (!exists.ok()) return "";
  if (!*exists) return cut ? name : "";
  if (isMyLocalUser(cloud_user, name)) {
    logging::Debugf("Found existing local user %s for %s", name, cloud_user);
    // The cut name is the account's name; the setup would look for the uncut one.
    return cut ? name : "";
  }
  logging::Debugf("Local user name %s used by others, generate new username", name);
  size_t at = cloud_user.find('@');
  if (at == std::string::npos || cloud_user.find('@', at + 1) != std::string::npos) return "";
  const std::string domain = cloud_user.substr(at + 1);
  const std::string label = domain.substr(0, domain.find('.'));
  std::vector<std::string> candidates = {
      CutUtf8(name + "." + label, kMaxLocalUserNameBytes),
      CutUtf8(name + "." + domain, kMaxLocalUserNameBytes),
  };
  const std::string stem = CutUtf8(name + "." + domain, kMaxLocalUserNameBytes - 2);
  for (char digit = '2'; digit <= '9'; ++digit) candidates.push_back(stem + "." + digit);
  for (const std::string& candidate : candidates) {
    if (NameIsFree(candidate)) {
      logging::Debugf("generated local user name %s for %s", candidate, cloud_user);
      return candidate;
    }
  }
  logging::Errorf("all formats of local user name are in use for %s", cloud_user);
  return "";
}

core::Result<LocalAccount> setupLocalUser(const std::string& cloud_user,
                                          const std::string& display_name,
                                          const std::string& password, const std::string& name_hint,
                                          bool offline, rest::CloudClient* client) {
  std::string name;
  if (!name_hint.empty()) {
    logging::Debugf("set username as localuser name hint %s", name_hint);
    name = name_hint;
  } else {
    name = BeforeAt(cloud_user);
  }
  // Two logons of one user at once would both create the account, and the second fail.
  std::shared_ptr<std::mutex> lock = SetupLocks().Get(name);
  std::lock_guard hold(*lock);

  ASSIGN_OR_RETURN(bool exists, osapi::UserExists(name));
  if (exists) {
    bool clobber = settings::GetBoolSettingWithDefault("ClobberLocalUsers", false).value;
    bool ours = isUserOurs(name);
    logging::Debugf("User %s exists already, is ours: %v", name, ours);
    if (!clobber && !ours) {
      return core::Errorf(
          "User %s already exists and is not owned by the agent. Please contact administrator",
          name);
    }
    logging::Debugf("User %s exists already, forcing password to generated value", name);
    RETURN_IF_ERROR(osapi::ChangePassword(name, password));
  } else {
    logging::Debug("User does not yet exist, creating");
    RETURN_IF_ERROR(osapi::UserAdd(name, display_name, password));
  }
  if (!offline) {
    if (client == nullptr) return core::Error("no cloud client for the user's local groups");
    RETURN_IF_ERROR(setupUserAccount(cloud_user, name, *client));
  } else {
    // Offline there is no cloud for the password flag and the groups, but the account is still
    // this user's: without the mark the next logon would take it for someone else's, make a
    // second account, and refuse the one after that.
    markUserOurs(name, cloud_user);
  }
  return LocalAccount{name, password};
}

core::Result<LocalAccount> provisionLocalUser(const std::string& cloud_user,
                                              const std::string& display_name,
                                              const std::string& password, bool offline,
                                              rest::CloudClient* client) {
  // Held from the name picking to the record: a second logon would otherwise pick another
  // name while the first has created the account but not yet marked it.
  std::shared_ptr<std::mutex> lock = CloudUserLocks().Get(cloud_user);
  std::lock_guard hold(*lock);
  std::string hint = getLocalUsername(cloud_user);
  ASSIGN_OR_RETURN(LocalAccount account,
                   setupLocalUser(cloud_user, display_name, password, hint, offline, client));
  saveMyLocalUser(cloud_user, hint);
  return account;
}

core::Status setupUserAccount(const std::string& cloud_user, const std::string& name,
                              rest::CloudClient& client) {
  markUserOurs(name, cloud_user);
  (void)osapi::TogglerUserPasswordCantChange(name, true);
  ASSIGN_OR_RETURN(std::vector<std::string> wanted, GetCloudUsersLocalGroups(client, cloud_user));
  for (const char* group : kDefaultLocalGroups) wanted.push_back(group);
  std::vector<std::string> mandatory;
  (void)settings::GetSetting("MandatoryLocalGroups", false, mandatory);
  wanted.insert(wanted.end(), mandatory.begin(), mandatory.end());

  ASSIGN_OR_RETURN(std::vector<std::string> present, osapi::GetUserLocalGroups(name));
  logging::Debugf("Cloud says users groups: %v", wanted);
  logging::Debugf("Windows says users groups: %v", present);
  for (const std::string& group : present) {
    if (Contains(wanted, group)) continue;
    logging::Debugf("User is in local group %s but should not be, removing", group);
    (void)osapi::RemoveGroupMembership(name, group);
  }
  bool create = settings::GetBoolSettingWithDefault("CreateGroups", false).value;
  for (const std::string& group : wanted) {
    if (Contains(present, group)) continue;
    logging::Debugf("User is not in local group %s but should be, adding", group);
    if (osapi::GroupExists(group).value_or(false)) {
      (void)osapi::AddGroupMembership(name, group);
    } else if (create) {
      logging::Debugf("Group '%s' does not exist - creating", group);
      (void)osapi::GroupAdd(group, "");
      (void)osapi::AddGroupMembership(name, group);
    } else {
      logging::Debugf("Group '%s' does not exist - skipping", group);
    }
  }
  return core::Ok();
}

core::Result<std::vector<std::string>> GetCloudUsersLocalGroups(rest::CloudClient& client,
                                                                const std::string& cloud_user) {
  return client.GetUsersLocalGroups(cloud_user);
}

bool isUserOurs(std::string_view name) {
  std::string value = ReadText(kUserOursPrefix + LowerName(name));
  logging::Debugf("Checking %s is ours - result value: %s", name, value);
  return !value.empty();
}

void markUserOurs(std::string_view name, std::string_view cloud_user) {
  (void)settings::SetSetting(kUserOursPrefix + LowerName(name), false, LowerName(cloud_user));
}

bool isMyLocalUser(std::string_view cloud_user, std::string_view name) {
  std::string value = ReadText(kUserOursPrefix + LowerName(name));
  logging::Debugf("Checking %s is my (%s) local user - result value: %s", name, cloud_user, value);
  return osapi::IsSameUsername(value, cloud_user);
}

void saveMyLocalUser(std::string_view cloud_user, std::string_view name) {
  if (name.empty()) return;
  std::string key = kLocalUserMapPrefix + LowerName(cloud_user);
  std::string value = LowerName(name);
  (void)settings::SetSetting(key, false, value);
  logging::Debugf("Save localuser map %s - %s", LowerName(cloud_user), value);
}

std::string getMyLocalUser(std::string_view cloud_user) {
  return ReadText(kLocalUserMapPrefix + LowerName(cloud_user));
}

}  // namespace agent
