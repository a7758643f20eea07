#include "cloudsim/device.h"

#include <algorithm>

namespace cloudsim {
namespace {

using Json = nlohmann::json;

Reply JsonReply(bool success, const Json& result, const std::string& message) {
  return EnvelopeReply(success, result.is_null() ? std::string() : result.dump(), message);
}

Reply Status(int status, const std::string& message) {
  Reply r = EnvelopeReply(false, "", message);
  r.status = status;
  return r;
}

std::string QueryValue(const std::string& query, const std::string& key) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(start, end - start);
    if (pair.rfind(key + "=", 0) == 0) {
      return PercentDecode(pair.substr(key.size() + 1), true);
    }
    start = end + 1;
  }
  return "";
}

bool HasCookie(const Request& req, const std::vector<std::string>& sessions) {
  for (const auto& header : req.Headers("Cookie")) {
    for (const auto& s : sessions) {
      if (header.find(std::string(kWebSessionCookie) + "=" + s) != std::string::npos) return true;
    }
  }
  return false;
}

bool HasUserToken(const Request& req, const std::vector<std::string>& tokens) {
  auto auth = req.Header("Authorization");
  return auth &&
         std::find(tokens.begin(), tokens.end(), auth->substr(auth->find(' ') + 1)) !=
             tokens.end() &&
         auth->rfind("Bearer ", 0) == 0;
}

std::string BearerToken(const Request& req) {
  auto auth = req.Header("Authorization");
  return auth && auth->rfind("Bearer ", 0) == 0 ? auth->substr(7) : std::string();
}

// The web session a request's cookie carries, among those given out; empty for none.
std::string SessionOf(const Request& req, const std::vector<std::string>& sessions) {
  for (const auto& header : req.Headers("Cookie")) {
    size_t start = 0;
    while (start < header.size()) {
      size_t end = header.find(';', start);
      if (end == std::string::npos) end = header.size();
      std::string pair = header.substr(start, end - start);
      pair.erase(0, pair.find_first_not_of(' '));
      const std::string name = std::string(kWebSessionCookie) + "=";
      if (pair.rfind(name, 0) == 0) {
        std::string value = pair.substr(name.size());
        if (std::find(sessions.begin(), sessions.end(), value) != sessions.end()) return value;
      }
      start = end + 1;
    }
  }
  return "";
}

}  // namespace

DeviceService::DeviceService(Tenant& tenant, Server& server, const MfaService& mfa,
                             const std::string& prefix)
    : tenant_(tenant), mfa_(mfa), second_brand_(prefix == "/talvenor") {
  auto route = [this](std::string name) {
    return [this, name](const Request& req) { return Call(name, req); };
  };
  for (const char* call :
       {"/RegisterV2", "/enablefeaturesv2", "/UpdateInformation", "/ConvertMachineAccount"}) {
    tenant.HandleAuthorized(prefix + call, route(call));
  }
  // An enrollment code or a one-time pass code is the caller's whole credential.
  for (const char* call : {"/RegisterV3", "/EnrollV2"})
    server.Handle("POST", prefix + call, route(call));
  for (const char* call : {"/mobile/getmydevices", "/iosapprest/updatedevsettingsnocert",
                           "/iosapprest/getdevicesettingsnocert", "/mobile/RemoveDeviceProfile",
                           "/mobileEnroll/PreWinEnroll", "/mobile/GetOfflineOtp"}) {
    tenant.HandleAuthorized(call, route(call));
  }
  // A web session or a user token is the user's own credential, not the computer's.
  server.Handle("POST", prefix + "/EnrollV3", route("/EnrollV3"));
  // The machine's own token, or an administrator's web session.
  server.Handle("POST", prefix + "/DisableFeatures", route("/DisableFeatures"));
  server.Handle("POST", prefix + "/Unenroll", route("/Unenroll"));
  server.Handle("POST", "/core/GetVeskHostInfo", route("/core/GetVeskHostInfo"));
  server.Handle("POST", "/core/IssueVeskUserCert", route("/core/IssueVeskUserCert"));
}

void DeviceService::Set(DeviceTenantState state) {
  std::lock_guard lock(mu_);
  state_ = std::move(state);
}

void DeviceService::AddMachine(EnrolledMachine machine) {
  std::lock_guard lock(mu_);
  state_.machines.push_back(std::move(machine));
}

std::vector<EnrolledMachine> DeviceService::Machines() const {
  std::lock_guard lock(mu_);
  return state_.machines;
}

Reply DeviceService::MachineCall(const std::string& call, const Request& req, const Json& body,
                                 const std::vector<std::string>& sessions) {
  const bool disable = call == "/DisableFeatures";
  if (!body.is_object() || !body.contains("Uuid") || !body["Uuid"].is_string() ||
      !body.contains("AccountName") || !body["AccountName"].is_string() ||
      (disable && (!body.contains("Features") || !body["Features"].is_string())) ||
      (!disable && (!body.contains("Delete") || !body["Delete"].is_boolean()))) {
    return Status(400, "Malformed request");
  }
  const std::string uuid = body["Uuid"], account = body["AccountName"];
  std::optional<Token> token = tenant_.TokenOf(req);
  const bool web_session = HasCookie(req, sessions);
  if (!token && !web_session) return Status(401, "Unauthorized");
  auto machine =
      std::find_if(state_.machines.begin(), state_.machines.end(),
                   [&](const EnrolledMachine& m) { return m.enrolled && m.uuid == uuid; });
  if (machine == state_.machines.end()) {
    return JsonReply(false, nullptr, "No enrolled machine has the uuid " + uuid);
  }
  if (machine->client_id != account) {
    return JsonReply(false, nullptr, "The account " + account + " is not the machine's");
  }
  // A token is the machine's own or nothing: one computer cannot unenroll another.
  if (!web_session && token->client_id != machine->client_id) return Status(401, "Unauthorized");
  if (disable) {
    machine->disabled_features.push_back(body["Features"]);
    return JsonReply(true, nullptr, "");
  }
  machine->enrolled = false;
  machine->deleted = body["Delete"].get<bool>();
  if (!machine->app_id.empty()) tenant_.RemoveApp(machine->app_id);
  return JsonReply(true, nullptr, "");
}

std::vector<Json> DeviceService::Requests(const std::string& call) const {
  std::lock_guard lock(mu_);
  auto it = requests_.find(call);
  return it == requests_.end() ? std::vector<Json>() : it->second;
}

Reply DeviceService::Call(const std::string& call, const Request& req) {
  Json body = req.body.empty() ? Json() : Json::parse(req.body, nullptr, false);
  if (body.is_discarded() || (!body.is_null() && !body.is_object())) {
    return Status(400, "Malformed request");
  }
  std::vector<std::string> sessions = mfa_.WebSessions(), tokens = mfa_.UserTokens();
  std::lock_guard lock(mu_);
  requests_[call].push_back(body);
  if (call == "/EnrollV3") {
    if (!HasCookie(req, sessions)) return Status(401, "Unauthorized");
    return Enroll(call, body, "", mfa_.UserOfWebSession(SessionOf(req, sessions)));
  }
  if (call == "/core/GetVeskHostInfo" || call == "/core/IssueVeskUserCert") {
    if (!HasUserToken(req, tokens)) return Status(401, "Unauthorized");
    if (call == "/core/GetVeskHostInfo") {
      return JsonReply(
          true, {{"VeskHostName", state_.vesk_host}, {"VeskIssuer", state_.vesk_issuer}}, "");
    }
    Reply r;
    auto own = state_.bundles.find(mfa_.UserOfToken(BearerToken(req)));
    r.body = own != state_.bundles.end() ? own->second : state_.bundle;
    r.content_type = "application/x-pkcs12";
    return r;
  }
  if (call == "/EnrollV2") {
    return Enroll(call, body, QueryValue(req.query, "OneTimePass"), std::nullopt);
  }
  if (call == "/RegisterV3") return Enroll(call, body, "", std::nullopt);
  if (call == "/RegisterV2") {
    if (!body.is_object() || !body.contains("Name"))
      return JsonReply(false, nullptr, "Name is required");
    return JsonReply(true, {{"ClientId", "client-reg"}}, "");
  }
  if (call == "/enablefeaturesv2") return EnableFeatures(body);
  if (call == "/DisableFeatures" || call == "/Unenroll")
    return MachineCall(call, req, body, sessions);
  if (call == "/UpdateInformation") return JsonReply(true, {{"UpdateSuccessful", true}}, "");
  if (call == "/ConvertMachineAccount") return JsonReply(true, {{"Converted", true}}, "");
  if (call == "/mobile/getmydevices") {
    return JsonReply(
        true,
        {{"Results", {{{"Row", {{"InternalDeviceType", "W"}, {"EnrollmentType", "Agent"}}}}}}}, "");
  }
  if (call == "/iosapprest/updatedevsettingsnocert") {
    Reply r;
    r.body = Json{{"Status", true}}.dump();
    return r;
  }
  if (call == "/iosapprest/getdevicesettingsnocert") {
    Reply r;
    r.body = Json{{"Settings", {{"a", 1}}}}.dump();
    return r;
  }
  if (call == "/mobile/RemoveDeviceProfile") return JsonReply(true, nullptr, "");
  if (call == "/mobileEnroll/PreWinEnroll") {
    Reply r;
    r.body = state_.mdm_allowed ? Json{{"Status", true}, {"BinarySecurityToken", "bst-1"}}.dump()
                                : Json{{"Status", false}}.dump();
    return r;
  }
  if (call == "/mobile/GetOfflineOtp")
    return JsonReply(true, {{"Url", state_.offline_otp_url}}, "");
  return Status(404, "Unknown call");
}

}  // namespace cloudsim
