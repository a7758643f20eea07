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
#include <set>
#include <string>
#include <vector>

#include "cloudsim/mfa.h"
#include "cloudsim/tenant.h"

namespace cloudsim {

// A computer enrolled in the tenant: its resource's uuid, its OAuth client and application.
struct EnrolledMachine {
  std::string uuid, client_id, app_id;
  bool enrolled = true;                          // false once unenrolled
  bool deleted = false;                          // unenrolled with "Delete": its resource went too
  std::vector<std::string> disabled_features{};  // each "DisableFeatures" call's "Features"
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
};

class DeviceService {
 public:
  // `prefix` is the agent controller's ("/serveragent" or "/talvenor"); `mfa` issues the user
  // tokens and web sessions that the vesk and web-session routes accept.
  DeviceService(Tenant& tenant, Server& server, const MfaService& mfa, const std::string& prefix);

  void Set(DeviceTenantState state);
  void AddMachine(EnrolledMachine machine);
  std::vector<EnrolledMachine> Machines() const;
  // The request bodies received by each call, in order.
  std::vector<nlohmann::json> Requests(const std::string& call) const;

 private:
  Reply Call(const std::string& call, const Request& req);
  // "DisableFeatures" and "Unenroll", with mu_ held.
  Reply MachineCall(const std::string& call, const Request& req, const nlohmann::json& body,
                    const std::vector<std::string>& sessions);

  Tenant& tenant_;
  const MfaService& mfa_;
  mutable std::mutex mu_;  // guards everything below
  DeviceTenantState state_;
  std::map<std::string, std::vector<nlohmann::json>> requests_;
};

}  // namespace cloudsim
