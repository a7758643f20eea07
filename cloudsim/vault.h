// The tenant's directory and vault: users and roles found by the directory query service,
// vault resources and their accounts, check-out, password updates, rotation (refused while an
// account is checked out unless check-outs are ignored) and grants. The query service knows
// exactly the queries the client sends; any other script is refused, so a query that the
// client builds wrongly fails its test.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cloudsim/tenant.h"

namespace cloudsim {

struct VaultAccount {
  std::string id;
  std::string user;
  std::string column;     // "Host", "DomainID", "DatabaseID" or "DeviceID"
  std::string target_id;  // the resource's id, or the device id
  std::string password;
  bool checked_out = false;
  nlohmann::json last_request;  // the body of the last add or update
  nlohmann::json grants = nlohmann::json::array();
};

class VaultService {
 public:
  // Installs "/quendry/query" and the "/ServerManage/..." routes as authorized routes.
  explicit VaultService(Tenant& tenant);

  // Several users may share a name: the query then has several rows, in the order added.
  void AddUser(const std::string& system_name, const std::string& internal_name,
               const std::string& display_name = "", bool enabled = true, bool locked = false);
  void AddRole(const std::string& name, const std::string& id);
  // The id of the first role of that name.
  std::optional<std::string> RoleId(const std::string& name) const;
  // `table` is "Server", "VaultDomain" or "VaultDatabase".
  void AddResource(const std::string& table, const std::string& name, const std::string& id);
  void AddAccount(VaultAccount account);

  std::optional<VaultAccount> Account(const std::string& id) const;
  std::vector<VaultAccount> Accounts() const;
  // The grants set on a resource.
  nlohmann::json ResourceGrants(const std::string& id) const;
  // Every query script received, in order.
  std::vector<std::string> Scripts() const;

 private:
  Reply Query(const Request& req);
  Reply Manage(const std::string& call, const Request& req);

  mutable std::mutex mu_;  // guards everything below
  struct User {
    std::string system_name, internal_name, display_name;
    bool enabled, locked;
  };
  std::vector<User> users_;
  std::vector<std::pair<std::string, std::string>> roles_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> resources_;
  std::map<std::string, VaultAccount> accounts_;
  std::map<std::string, nlohmann::json> resource_grants_;
  std::vector<std::string> scripts_;
  uint64_t next_ = 1;
};

}  // namespace cloudsim
