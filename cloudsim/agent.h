// The tenant's agent controller: users and groups by name and number, a user's groups and a
// group's members, the logon permission of a user on a system (with users whose password has
// expired), and a user's effective local groups on a resource. Every route sits under the
// controller prefix that the client's brand uses, so a client of the other brand misses them.
#pragma once

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cloudsim/tenant.h"

namespace cloudsim {

struct AgentUser {
  std::string name, guid;
  uint32_t uid = 0;
  nlohmann::json groups = nlohmann::json::array();  // GetUserGroups' list
  bool password_expired = false;
  std::set<std::string> systems;                                 // systems the user may log on to
  std::map<std::string, std::vector<std::string>> local_groups;  // by resource id
  std::string password;
  std::string password_exp_date;  // RFC 3339 text, as the reply carries it
};

struct AgentGroup {
  std::string name, guid;
  uint32_t gid = 0;
  nlohmann::json members = nlohmann::json::array();
};

class AgentService {
 public:
  // `prefix` is "/serveragent" or "/talvenor".
  AgentService(Tenant& tenant, const std::string& prefix);

  void AddUser(AgentUser user);
  void AddGroup(AgentGroup group);

 private:
  Reply Call(const std::string& call, const nlohmann::json& body);

  mutable std::mutex mu_;  // guards everything below
  std::vector<AgentUser> users_;
  std::vector<AgentGroup> groups_;
};

}  // namespace cloudsim
