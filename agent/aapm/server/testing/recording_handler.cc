#include "agent/aapm/server/testing/recording_handler.h"

namespace aapm::server::testing {

void RecordingHandler::SetCheckout(core::Result<common::SecretStringData> result,
                                   const std::string& account) {
  std::lock_guard lock(mu_);
  checkout_.Set(std::move(result), account);
}
void RecordingHandler::SetDelete(core::Status result, const std::string& account) {
  std::lock_guard lock(mu_);
  delete_.Set(std::move(result), account);
}
void RecordingHandler::SetRotate(RotateResult result, const std::string& account) {
  std::lock_guard lock(mu_);
  rotate_.Set(std::move(result), account);
}
void RecordingHandler::SetSetAccount(SetAccountResult result, const std::string& account) {
  std::lock_guard lock(mu_);
  set_.Set(std::move(result), account);
}

std::vector<Call> RecordingHandler::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

core::Result<common::SecretStringData> RecordingHandler::CheckoutPassword(
    const std::string& resource, const std::string& account, uint32_t lifetime,
    WrellTargetType type) {
  std::lock_guard lock(mu_);
  calls_.push_back(Call{"CheckoutPassword", resource, account, lifetime, type, false, {}});
  return checkout_.For(account);
}

core::Status RecordingHandler::DeleteAccount(const std::string& account, WrellTargetType type) {
  std::lock_guard lock(mu_);
  calls_.push_back(Call{"DeleteAccount", "", account, 0, type, false, {}});
  return delete_.For(account);
}

RotateResult RecordingHandler::RotatePassword(const std::string& resource,
                                              const std::string& account, WrellTargetType type,
                                              bool force) {
  std::lock_guard lock(mu_);
  calls_.push_back(Call{"RotatePassword", resource, account, 0, type, force, {}});
  return rotate_.For(account);
}

SetAccountResult RecordingHandler::SetAccount(const AccountSettings& settings) {
  std::lock_guard lock(mu_);
  calls_.push_back(Call{"SetAccount", "", settings.Name, 0, settings.Type, false, settings});
  return set_.For(settings.Name);
}

}  // namespace aapm::server::testing
