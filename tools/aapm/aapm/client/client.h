// The account-password tools' client of the service's password-management pipe: one LRPC2
// session per tool run, the requests 1400 to 1403, and each reply checked value by value before
// it becomes a result. The reply is the service's word and is trusted no further than its
// checks: a short or mistyped reply is an error of the operation, never the tool's end.
//
//   std::unique_ptr<aapm::client::AapmClient> client = aapm::client::AapmConnection();
//   if (!client) { /* the tool's own message; the reason is in the log */ }
//   core::Result<common::SecretStringData> password = client->CheckoutPassword("", "sa", 1, 0);
//   (void)client->Close();
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "errors/errors.h"
#include "lrpc/client.h"
#include "lrpc/value.h"
#include "platform/common/secret.h"

namespace aapm::client {

inline constexpr char kAapmPipe[] = "\\\\.\\pipe\\ostrel_aapm";

inline constexpr uint16_t kCheckoutPasswordMsg = 1400;
inline constexpr uint16_t kSetAccountMsg = 1401;
inline constexpr uint16_t kDeleteAccountMsg = 1402;
inline constexpr uint16_t kRotatePasswordMsg = 1403;

inline constexpr int32_t LRPC2_WRELL_SUCCESS = 0;

// A rotation's outcome: on failure the service's details come with the error.
struct RotateResult {
  core::Status status;
  std::vector<std::string> details;
};

// A set's outcome: the warnings come whether the set succeeded or not.
struct SetAccountResult {
  core::Status status;
  std::vector<errors::Warning> warnings;
};

class AapmClient {
 public:
  virtual ~AapmClient() = default;
  // 1400. An empty resource means this computer; `type` is the target type (0 system,
  // 1 domain, 2 database).
  virtual core::Result<common::SecretStringData> CheckoutPassword(const std::string& resource,
                                                                  const std::string& account,
                                                                  uint32_t lifetime,
                                                                  uint32_t type) = 0;
  // Ends the session; never fails.
  virtual core::Status Close() = 0;
  // 1402, on this computer.
  virtual core::Status DeleteAccount(const std::string& account) = 0;
  // 1403. `force`: rotate even while the password is checked out.
  virtual RotateResult RotatePassword(const std::string& resource, const std::string& account,
                                      uint32_t type, bool force) = 0;
  // 1401. `json` is the account record, which may hold a password: it travels only inside a
  // secret value.
  virtual SetAccountResult SetAccount(const common::SecretStringData& json) = 0;
};

// The client over one connected session.
class AapmClientData : public AapmClient {
 public:
  explicit AapmClientData(std::unique_ptr<lrpc::MessageClient> cl) : cl(std::move(cl)) {}

  core::Result<common::SecretStringData> CheckoutPassword(const std::string& resource,
                                                          const std::string& account,
                                                          uint32_t lifetime,
                                                          uint32_t type) override;
  core::Status Close() override;
  core::Status DeleteAccount(const std::string& account) override;
  RotateResult RotatePassword(const std::string& resource, const std::string& account,
                              uint32_t type, bool force) override;
  SetAccountResult SetAccount(const common::SecretStringData& json) override;

 private:
  std::unique_ptr<lrpc::MessageClient> cl;
};

// The readers of the four replies, apart from the session, for the fuzz target and the
// operations above.
core::Result<common::SecretStringData> ReadCheckoutReply(const lrpc::ValueList& reply);
core::Status ReadDeleteReply(const lrpc::ValueList& reply);
RotateResult ReadRotateReply(const lrpc::ValueList& reply);
SetAccountResult ReadSetAccountReply(const lrpc::ValueList& reply);

// A connected session on the service's pipe, or null when the service cannot be reached (the
// reason is logged; each tool prints its own message).
std::unique_ptr<AapmClient> AapmConnection(const std::string& endpoint = kAapmPipe);

// The client over a session that is already connected; null for none.
std::unique_ptr<AapmClient> CreateAapmConnectionWithClient(std::unique_ptr<lrpc::MessageClient> cl);

// The tools' "[<target>/]<account>" argument, split at its last "/".
struct TargetName {
  std::string account;
  std::string target;  // empty: this computer
};
// Without "/" only for the type "system"; a "/" first or last never. Fails with
// ERR_BAD_TARGET_NAME_FORMAT.
core::Result<TargetName> ParseTargetName(std::string_view name, std::string_view type_name);

}  // namespace aapm::client
