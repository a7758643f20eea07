// The password-management worker: finds the target and the account in the cloud vault and
// checks passwords out, creates or updates accounts and their grants, deletes accounts and
// rotates passwords, each with the service's confidential cloud client taken anew.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/aapm/server/handler.h"
#include "rest/cloudclient_interface.h"

namespace aapm::server {

class AAPMWorker : public AAPMHandler {
 public:
  AAPMWorker() = default;
  // A worker whose every request uses `client` instead of the service's cloud client.
  explicit AAPMWorker(std::shared_ptr<rest::AAPMCloudClient> client)
      : testAAPMClient(std::move(client)) {}

  core::Result<common::SecretStringData> CheckoutPassword(const std::string& resource,
                                                          const std::string& account,
                                                          uint32_t lifetime,
                                                          WrellTargetType type) override;
  core::Status DeleteAccount(const std::string& account, WrellTargetType type) override;
  RotateResult RotatePassword(const std::string& resource, const std::string& account,
                              WrellTargetType type, bool force) override;
  SetAccountResult SetAccount(const AccountSettings& settings) override;

 private:
  core::Result<std::shared_ptr<rest::AAPMCloudClient>> getAAPMClient() const;
  core::Result<std::string> getTargetUuid(rest::AAPMCloudClient& client, const std::string& name,
                                          WrellTargetType type) const;
  core::Result<std::string> getAccountUuid(rest::AAPMCloudClient& client,
                                           const std::string& targetId, const std::string& account,
                                           WrellTargetType type) const;
  core::Result<std::string> addAccount(rest::AAPMCloudClient& client, const std::string& targetId,
                                       const AccountSettings& settings) const;
  core::Status updateAccount(rest::AAPMCloudClient& client, const std::string& targetId,
                             const std::string& accountId, const AccountSettings& settings) const;
  std::vector<errors::Warning> setAccountPermissions(
      rest::AAPMCloudClient& client, const std::string& accountId,
      const std::vector<rest::Permission>& permissions) const;

  const std::shared_ptr<rest::AAPMCloudClient> testAAPMClient;
};

// The cloud's names for a target type: the name in texts ("system", "domain", "database"), the
// table that holds named targets (none for this computer by its device id) and the account
// column that holds the target's id. A type outside 0 to 3 is taken as 0.
struct TargetTypeNames {
  const char* name;
  const char* table;
  const char* column;
};
TargetTypeNames TargetTypeOf(WrellTargetType type);

}  // namespace aapm::server
