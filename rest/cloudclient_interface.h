// The cloud client interface: one operation per REST call of the cloud service, in slot
// order, and the narrower views that callers hold. The records of the operations' results are
// declared here with the fields their callers read.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/result.h"
#include "platform/common/secret.h"

namespace rest {

struct CloudClientConfig {
  std::string Service;                  // the service's URL, or a bare host name
  std::string SrcHeader;                // sent as "X-VRIL-SRC"
  std::string Proxy;                    // empty: none given
  std::string Scope;                    // the OAuth scope asked for with the token
  std::chrono::nanoseconds Timeout{0};  // 0 or less: none given
};

using JsonMap = nlohmann::json;   // an object of values of any type
using JsonList = nlohmann::json;  // an array of values of any type
using TextMap = std::map<std::string, std::string>;

struct ChallengeMechanism {
  std::string AnswerType, Name, PromptMechChosen, PromptSelectMech, MechanismId,
      PasswordComplexityHint;
};
struct Challenge {
  std::vector<ChallengeMechanism> Mechanisms;
};
struct ChallengeResponse {
  std::string Summary, SessionId, TenantId, PodFqdn;
  std::vector<Challenge> Challenges;
  JsonMap ClientHints = JsonMap::object();
  std::string ClientMessageType, ClientMessage;
};
struct ChallengeResponseResult {
  bool success = false;
  std::string Message;
  ChallengeResponse Result;
};
struct UserTokenInfo {
  std::string TokenType, AccessToken;
};
// What a completed login gives its reader: the user and the user's token.
struct SuccessfulChallengeLogin {
  std::string DisplayName, User;
  UserTokenInfo UserToken;
};
// The completing step's typed result with every other field the cloud sends (the enrollment
// session reads the user's id and serving instance from it).
struct SuccessfulChallengeLoginDetail : SuccessfulChallengeLogin {
  std::string Summary, EmailAddress, PodFqdn, UserDirectory, UserId, SourceDsType;
};
struct AdvanceAuthenticationResult {
  std::optional<ChallengeResponseResult> challenge;
  std::optional<SuccessfulChallengeLoginDetail> login;
  // A failure reported beside `challenge` (a "NoncommitalSuccess" step carries the cloud's
  // message here; so does a login reply that could not be read): the caller reads both.
  std::optional<core::Error> error;
};
// The context of an on-demand challenge: absent (no "context" key), given without a map (sent
// as null), or a map (sent as an object, empty or not).
using ChallengeContext = std::optional<std::optional<TextMap>>;
struct VerifyPasswordResult {
  bool success = false;
  std::string Message;
  JsonMap Result = JsonMap::object();
  // Read from the reply's result.
  bool IsPasswordExpired = false;
  std::chrono::system_clock::time_point PasswordExpDate{};
};
struct FeatureState {
  bool Enabled = false, Update = false, UpdateSuccessful = false;
};
struct EnableFeaturesV2Result {
  FeatureState FeatureAAPM, FeatureAgentAuth;
  std::vector<std::string> Warnings;
};
struct DeviceResponseResult {
  bool success = false;
  std::string Message;
  JsonMap Result = JsonMap::object();
};
struct ApproverSettings {
  std::string Name, Type, Guid;
};
struct Permission {
  std::string Principal, PrincipalId, PType, Rights;
};
enum WrellTargetType : int {
  WrellSystem = 0,
  WrellDomain = 1,
  WrellDatabase = 2,
  WrellThisDevice = 3
};
struct AccountSettings {
  std::string Name, Password;
  ApproverSettings Approver;
  std::string EnableWorkflow, Managed, UseProxy;
  std::optional<std::string> Description;
  std::vector<Permission> Permissions;
  WrellTargetType Type = WrellSystem;
  std::optional<common::SecretStringData> EncryptedPassword;
};
struct RotatePasswordResult {
  bool Success = false;
  std::string JobId, ReportUrl, Reason;
};
struct NamePair {
  std::string UserName, DisplayName;
};
struct VeskHostInfo {
  std::string HostName, Issuer;
};

// GetAccountUuid's answer when the vault holds no such account (DeleteAccount gives it from its
// lookup too). Any other failure of the lookup means the cloud could not tell, so callers must
// not take it for a missing account.
inline const core::Error ErrAccountDoesNotExist = core::Error::Sentinel("Account does not exist");

// X(result, name, (parameters)) for each REST operation, in slot order; `AddHeader` (slot 2)
// and `GetCloudClientConfig` (slot 14) touch no REST path and are declared on their own.
#define REST_CLOUD_CLIENT_OPERATIONS(X)                                                           \
  X(core::Result<std::string>, AddAccount,                                                        \
    (const std::string& targetId, const AccountSettings& settings))                               \
  X(core::Result<AdvanceAuthenticationResult>, AdvanceAuthentication,                             \
    (const std::string& sessionId, const std::string& mechanismId, const std::string& action,     \
     const std::optional<common::SecretStringData>& answer))                                      \
  X(core::Result<bool>, CheckAgentAuthPermission,                                                 \
    (const std::string& systemName, const std::string& uuid, bool ignoreExpired))                 \
  X(core::Result<common::SecretStringData>, CheckoutPassword,                                     \
    (const std::string& accountId, uint32_t lifetime))                                            \
  X(core::Result<std::optional<JsonMap>>, ConvertMachineAccount, ())                              \
  X(core::Status, DeleteAccount,                                                                  \
    (const std::string& targetId, const std::string& user, const std::string& column))            \
  X(core::Status, DisableFeatures,                                                                \
    (const std::string& uuid, const std::string& accountName, const std::string& features))       \
  X(core::Result<std::optional<EnableFeaturesV2Result>>, EnableFeaturesV2,                        \
    (const JsonMap& request))                                                                     \
  X(core::Result<std::optional<JsonMap>>, EnrollV2,                                               \
    (const JsonMap& request, const std::string& oneTimePass))                                     \
  X(core::Result<std::optional<JsonMap>>, EnrollV3, (const JsonMap& request))                     \
  X(core::Result<std::string>, GetAccountUuid,                                                    \
    (const std::string& targetId, const std::string& user, const std::string& column))            \
  X(core::Result<std::string>, GetBackendVersion, ())                                             \
  X(core::Result<std::string>, GetCloudRoleGuid, (const std::string& role))                       \
  X(core::Result<std::string>, GetCloudUserGuid, (const std::string& user))                       \
  X(core::Result<std::optional<JsonMap>>, GetGroupById, (uint32_t gid))                           \
  X(core::Result<std::optional<JsonMap>>, GetGroupByName, (const std::string& name))              \
  X(core::Result<std::optional<JsonList>>, GetGroupMembers, (const std::string& groupUuid))       \
  X(core::Result<std::string>, GetOfflineOTP, (const std::string& userId))                        \
  X(core::Result<std::string>, GetResourceUuid,                                                   \
    (const std::string& name, const std::string& table))                                          \
  X(core::Result<std::optional<JsonMap>>, GetUserById, (uint32_t uid))                            \
  X(core::Result<std::optional<JsonMap>>, GetUserByName, (const std::string& name))               \
  X(core::Result<std::optional<JsonList>>, GetUserGroups, (const std::string& userUuid))          \
  X(core::Result<std::optional<JsonMap>>, GetUserInfo, (const std::string& user))                 \
  X(core::Result<std::optional<DeviceResponseResult>>, GetUserMobileDevices, ())                  \
  X(core::Result<std::vector<std::string>>, GetUsersLocalGroups, (const std::string& user))       \
  X(core::Result<std::string>, GetVeskCert,                                                       \
    (const std::string& deviceId, const std::string& certPass))                                   \
  X(core::Result<VeskHostInfo>, GetVeskHostInfo, ())                                              \
  X(core::Result<JsonMap>, ObtainDeviceSettings, (const std::string& deviceId))                   \
  X(core::Status, Ping, ())                                                                       \
  X(core::Result<std::string>, PreWinMdmEnroll, (const std::string& deviceId))                    \
  X(core::Result<std::optional<JsonMap>>, RegisterV2, (const JsonMap& request))                   \
  X(core::Result<std::optional<JsonMap>>, RegisterV3, (const JsonMap& request))                   \
  X(core::Result<bool>, RemoveMobileDevice, (const std::string& deviceId))                        \
  X(core::Result<RotatePasswordResult>, RotatePassword,                                           \
    (const std::string& accountId, bool ignoreCheckouts))                                         \
  X(core::Status, SetAccountPermissions,                                                          \
    (const std::string& accountId, const std::vector<Permission>& permissions))                   \
  X(core::Status, SetResourcePermissions,                                                         \
    (const std::string& resourceId, const std::vector<Permission>& permissions))                  \
  X(core::Result<std::optional<ChallengeResponseResult>>, StartAuthentication,                    \
    (const std::string& user))                                                                    \
  X(core::Result<std::optional<ChallengeResponseResult>>, StartOnDemandChallenge,                 \
    (const std::string& user, const std::string& policyModifier,                                  \
     const std::optional<std::vector<std::string>>& scopes, const std::optional<TextMap>& extra,  \
     const ChallengeContext& context))                                                            \
  X(core::Result<NamePair>, TradeOtcForUsername, (const std::string& code))                       \
  X(core::Status, Unenroll, (const std::string& uuid, const std::string& accountName, bool del))  \
  X(core::Result<std::string>, UpdateAccount,                                                     \
    (const std::string& targetId, const std::string& accountId, const AccountSettings& settings)) \
  X(core::Status, UpdateAccountPassword,                                                          \
    (const std::string& accountId, const common::SecretStringData& password))                     \
  X(core::Result<bool>, UpdateDeviceInformation,                                                  \
    (const std::string& deviceId, const JsonMap& settings))                                       \
  X(core::Result<std::optional<JsonMap>>, UpdateInformation, (const TextMap& information))        \
  X(core::Result<std::optional<VerifyPasswordResult>>, VerifyPassword,                            \
    (const std::string& userUuid, const std::string& password))                                   \
  X(core::Status, VerifyUserCanLogin, (const std::string& systemName, const std::string& uuid))

#define REST_PURE_OPERATION(ret, name, params) virtual ret name params = 0;

// The views: each lists the operations of CloudClient that its users need.
class KesmoCloudClient {
 public:
  virtual ~KesmoCloudClient() = default;
  virtual core::Result<std::string> GetCloudRoleGuid(const std::string& role) = 0;
  virtual core::Result<std::string> GetCloudUserGuid(const std::string& user) = 0;
};

class AAPMCloudClient : public virtual KesmoCloudClient {
 public:
  virtual core::Result<std::string> AddAccount(const std::string& targetId,
                                               const AccountSettings& settings) = 0;
  virtual core::Result<common::SecretStringData> CheckoutPassword(const std::string& accountId,
                                                                  uint32_t lifetime) = 0;
  virtual core::Status DeleteAccount(const std::string& targetId, const std::string& user,
                                     const std::string& column) = 0;
  virtual core::Result<std::string> GetAccountUuid(const std::string& targetId,
                                                   const std::string& user,
                                                   const std::string& column) = 0;
  virtual core::Result<std::string> GetResourceUuid(const std::string& name,
                                                    const std::string& table) = 0;
  virtual core::Result<RotatePasswordResult> RotatePassword(const std::string& accountId,
                                                            bool ignoreCheckouts) = 0;
  virtual core::Status SetAccountPermissions(const std::string& accountId,
                                             const std::vector<Permission>& permissions) = 0;
  virtual core::Result<std::string> UpdateAccount(const std::string& targetId,
                                                  const std::string& accountId,
                                                  const AccountSettings& settings) = 0;
  virtual core::Status UpdateAccountPassword(const std::string& accountId,
                                             const common::SecretStringData& password) = 0;
};

class MFAClient {
 public:
  virtual ~MFAClient() = default;
  virtual core::Result<AdvanceAuthenticationResult> AdvanceAuthentication(
      const std::string& sessionId, const std::string& mechanismId, const std::string& action,
      const std::optional<common::SecretStringData>& answer) = 0;
  virtual core::Result<std::optional<ChallengeResponseResult>> StartAuthentication(
      const std::string& user) = 0;
  virtual core::Result<std::optional<ChallengeResponseResult>> StartOnDemandChallenge(
      const std::string& user, const std::string& policyModifier,
      const std::optional<std::vector<std::string>>& scopes, const std::optional<TextMap>& extra,
      const ChallengeContext& context) = 0;
};

class EnrollmentClient : public virtual MFAClient {
 public:
  virtual core::Result<std::optional<EnableFeaturesV2Result>> EnableFeaturesV2(
      const JsonMap& request) = 0;
  virtual core::Result<std::optional<JsonMap>> EnrollV2(const JsonMap& request,
                                                        const std::string& oneTimePass) = 0;
  virtual core::Result<std::optional<JsonMap>> EnrollV3(const JsonMap& request) = 0;
  virtual core::Result<std::optional<JsonMap>> RegisterV3(const JsonMap& request) = 0;
  virtual core::Status SetResourcePermissions(const std::string& resourceId,
                                              const std::vector<Permission>& permissions) = 0;
};

// Every operation; the views above are the same object seen through fewer of them.
class CloudClient : public virtual AAPMCloudClient, public virtual EnrollmentClient {
 public:
  // No member here says `override`: the list below declares afresh the operations that the
  // views declare already, and clang wants all or none of a class's overriders marked.
  virtual ~CloudClient() = default;
  REST_CLOUD_CLIENT_OPERATIONS(REST_PURE_OPERATION)
  // Adds (or replaces) a header sent with every later request of this client.
  virtual void AddHeader(const std::string& name, const std::string& value) = 0;
  // The configuration the client shares with its successors; none for no client.
  virtual std::shared_ptr<CloudClientConfig> GetCloudClientConfig() = 0;
};

#undef REST_PURE_OPERATION

}  // namespace rest
