// The tenant's side of a computer's enrollment and a user's vesk certificate: registration and
// enrollment (the code-based one against its one-time codes, the web-session one only with a
// cookie of a completed multi-factor login), features, unenrollment of the enrolled machines
// (with the machine's token or a login's cookie), agent information,
// device-management calls, the offline one-time-password key, and the vesk host facts and a
// user's PKCS#12 bundle for a client that carries a user token of a completed login.
#pragma once

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloudsim/mfa.h"
#include "cloudsim/tenant.h"
#include "cloudsim/vault.h"

namespace cloudsim {

// The owner an enrollment reply names.
struct EnrollmentOwner {
  std::string principal, principal_id, type;
};

// A computer enrolled in the tenant: its resource's uuid, its OAuth client and application.
struct EnrolledMachine {
  std::string uuid, client_id, app_id;
  bool enrolled = true;                          // false once unenrolled
  bool deleted = false;                          // unenrolled with "Delete": its resource went too
  std::vector<std::string> disabled_features{};  // each "DisableFeatures" call's "Features"
  // What the tenant's own enrollment ("RegisterV3", "EnrollV2", "EnrollV3") fills in too.
  std::string name{}, client_secret{}, account_name{}, resource_id{}, resource_name{};
  std::string features{};  // the last "enablefeaturesv2" request's "Features"
};

struct DeviceTenantState {
  std::set<std::string> enrollment_codes;              // EnrollV2's one-time pass codes
  nlohmann::json features = nlohmann::json::object();  // the enablefeaturesv2 result
  std::string vesk_host = "vesk.tenant.example", vesk_issuer = "CN=Tenant Vesk CA";
  std::string bundle;  // the PKCS#12 bytes of a user's vesk certificate, for any user
  std::map<std::string, std::string> bundles;  // by user name: that user's own bundle
  bool mdm_allowed = true;                     // PreWinEnroll's Status
  std::string offline_otp_url = "otpauth://totp/tenant?secret=ABC";
  // "DisableFeatures" and "Unenroll" name one of these by "Uuid" and "AccountName" (its client
  // id), with the machine's own token or the "WebSession" cookie of a completed login; an
  // unenrolled machine's application is removed (its tokens refused).
  std::vector<EnrolledMachine> machines;

  // Enrollment: "RegisterV3" takes these codes (each as often as asked), "EnrollV2" the
  // one-time pass codes above, "EnrollV3" a completed login's web session.
  std::set<std::string> registration_codes;
  std::string tenant_id = "TENANT01";
  std::string tenant_suffix = "tenant";  // of the client ids, when the request has no "Suffix"
  EnrollmentOwner code_owner{"admin@tenant", "u-admin", "User"};  // of a code enrollment
  std::map<std::string, std::string> resource_ids;  // by name: a new computer's resource id
  std::set<std::string> resource_sets;              // the sets a computer can be added to
  std::set<std::string> refused_resource_keys;      // settings and policies refused (lower case)
  // Scripted enrollment replies: these keys replace the reply's, then these are removed.
  nlohmann::json reply_overrides = nlohmann::json::object();
  std::vector<std::string> drop_reply_keys;
  // "enablefeaturesv2" (when `features` is empty): the warnings it adds and the features
  // ("aapm", "agentauth") whose update fails.
  std::vector<std::string> feature_warnings;
  std::set<std::string> failed_features;
};

class DeviceService {
 public:
  // `prefix` is the agent controller's ("/serveragent" or "/talvenor"); `mfa` issues the user
  // tokens and web sessions that the vesk and web-session routes accept.
  DeviceService(Tenant& tenant, Server& server, const MfaService& mfa, const std::string& prefix);

  void Set(DeviceTenantState state);
  void AddMachine(EnrolledMachine machine);
  // The vault that learns each newly enrolled computer's resource (none: no vault).
  void SetVault(VaultService* vault);
  std::vector<EnrolledMachine> Machines() const;
  // The request bodies received by each call, in order.
  std::vector<nlohmann::json> Requests(const std::string& call) const;

 private:
  Reply Call(const std::string& call, const Request& req);
  // "DisableFeatures" and "Unenroll", with mu_ held.
  Reply MachineCall(const std::string& call, const Request& req, const nlohmann::json& body,
                    const std::vector<std::string>& sessions);
  // "RegisterV3", "EnrollV2" and "EnrollV3" once the caller's credential is checked;
  // `session_user` is the web session's user of "EnrollV3".
  Reply Enroll(const std::string& call, const nlohmann::json& body, const std::string& code,
               const std::optional<MfaUser>& session_user);
  Reply EnableFeatures(const nlohmann::json& body);

  Tenant& tenant_;
  const MfaService& mfa_;
  const bool second_brand_;  // served under the second brand's prefix
  mutable std::mutex mu_;    // guards everything below
  DeviceTenantState state_;
  std::map<std::string, std::vector<nlohmann::json>> requests_;
  VaultService* vault_ = nullptr;
  uint64_t next_machine_ = 1;
};

}  // namespace cloudsim
