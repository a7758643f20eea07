// The password-management operations behind requests 1400 to 1403, and the service's one
// current implementation of them, which the request handlers call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "errors/errors.h"
#include "platform/common/secret.h"
#include "rest/cloudclient_interface.h"

namespace aapm::server {

using rest::AccountSettings;
using rest::WrellTargetType;

struct RotateResult {
  core::Status status;               // the failure, if any
  std::vector<std::string> details;  // what the cloud said beside a refusal
};

struct SetAccountResult {
  core::Result<std::string> id = std::string();  // the account's id in the vault, or the failure
  std::vector<errors::Warning> warnings;         // problems that did not stop the update
};

// In slot order. Implementations keep nothing between calls and may be called from several
// connections at once.
class AAPMHandler {
 public:
  virtual ~AAPMHandler() = default;
  virtual core::Result<common::SecretStringData> CheckoutPassword(const std::string& resource,
                                                                  const std::string& account,
                                                                  uint32_t lifetime,
                                                                  WrellTargetType type) = 0;
  virtual core::Status DeleteAccount(const std::string& account, WrellTargetType type) = 0;
  virtual RotateResult RotatePassword(const std::string& resource, const std::string& account,
                                      WrellTargetType type, bool force) = 0;
  virtual SetAccountResult SetAccount(const AccountSettings& settings) = 0;
};

// The current handler: prodHandler (a worker with the service's own cloud client) unless
// SetHandler replaced it. The service sets it once at start-up; tests set a fake.
std::shared_ptr<AAPMHandler> handler();
void SetHandler(std::shared_ptr<AAPMHandler> h);
// A new AAPMWorker without a test client.
std::shared_ptr<AAPMHandler> prodHandler();

}  // namespace aapm::server
