// Test fixture: an AAPMHandler that records every call and answers with what the test set,
// so that a test sees exactly what the request handlers passed on.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/aapm/server/handler.h"

namespace aapm::server::testing {

struct Call {
  std::string op;  // "CheckoutPassword", "DeleteAccount", "RotatePassword" or "SetAccount"
  std::string resource, account;
  uint32_t lifetime = 0;
  WrellTargetType type = rest::WrellSystem;
  bool force = false;
  std::optional<AccountSettings> settings;  // SetAccount's record
};

class RecordingHandler : public AAPMHandler {
 public:
  // What the following calls for `account` give (SetAccount: the record's Name); an empty
  // `account` sets the answer for every other account. Before any is set: the password "pw",
  // success, no details, the account id "acct-1" without warnings.
  void SetCheckout(core::Result<common::SecretStringData> result, const std::string& account = "");
  void SetDelete(core::Status result, const std::string& account = "");
  void SetRotate(RotateResult result, const std::string& account = "");
  void SetSetAccount(SetAccountResult result, const std::string& account = "");

  std::vector<Call> Calls() const;

  core::Result<common::SecretStringData> CheckoutPassword(const std::string& resource,
                                                          const std::string& account,
                                                          uint32_t lifetime,
                                                          WrellTargetType type) override;
  core::Status DeleteAccount(const std::string& account, WrellTargetType type) override;
  RotateResult RotatePassword(const std::string& resource, const std::string& account,
                              WrellTargetType type, bool force) override;
  SetAccountResult SetAccount(const AccountSettings& settings) override;

 private:
  mutable std::mutex mu_;  // guards everything below
  std::vector<Call> calls_;
  template <typename T>
  struct Answers {
    T fallback;
    std::map<std::string, T> by_account;
    const T& For(const std::string& account) const {
      auto it = by_account.find(account);
      return it == by_account.end() ? fallback : it->second;
    }
    void Set(T answer, const std::string& account) {
      if (account.empty()) {
        fallback = std::move(answer);
      } else {
        by_account.insert_or_assign(account, std::move(answer));
      }
    }
  };
  Answers<core::Result<common::SecretStringData>> checkout_{common::SecretStringData("pw"), {}};
  Answers<core::Status> delete_{core::Ok(), {}};
  Answers<RotateResult> rotate_{};
  Answers<SetAccountResult> set_{SetAccountResult{std::string("acct-1"), {}}, {}};
};

}  // namespace aapm::server::testing
