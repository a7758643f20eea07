// The computer's life with the cloud: registration and enrollment, agent features,
// unenrollment, agent and device information, device management, the offline one-time
// password key and the vesk calls.
#include "core/format.h"
#include "platform/brand/brand.h"
#include "platform/logging/logging.h"
#include "rest/cloudclient.h"
#include "rest/directory_query.h"

namespace rest {
namespace {

using Json = nlohmann::json;
namespace jr = restapi::json_rules;

std::string EnvelopeText(const restapi::BaseAPIResponse& r) {
  return core::Format("success: %v, message: %s", r.Success, r.Message);
}

// A value for a URL query: everything but the unreserved characters percent-encoded.
std::string QueryEscape(const std::string& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

core::Result<std::optional<JsonMap>> Enrollment(CloudClientData& c, const std::string& path,
                                                const JsonMap& request) {
  ASSIGN_OR_RETURN(restapi::GenericMapResponse reply,
                   c.callGenericMapAPI(agentController() + path, request));
  if (!reply.Success) return core::Errorf("Enrollment failed: %v", reply.Message);
  return std::optional<JsonMap>(reply.TypedResult);
}

core::Status FeatureCall(CloudClientData& c, const std::string& path, const Json& args) {
  auto reply = c.callGenericMapAPI(agentController() + path, args);
  if (!reply.ok()) return core::Errorf("Unable to disable agentauth feature: %v", reply.error());
  if (!reply->Success)
    return core::Errorf("Unable to disable agentauth feature: %v", reply->Message);
  return core::Ok();
}

core::Result<nlohmann::ordered_json> BodyObject(const std::string& body) {
  ASSIGN_OR_RETURN(nlohmann::ordered_json j, jr::Parse(body));
  if (!j.is_object()) {
    return core::Errorf("json: cannot unmarshal %s into a map", jr::KindName(j));
  }
  return j;
}

core::Status ReadFeature(const nlohmann::ordered_json& obj, std::string_view key,
                         FeatureState& out) {
  for (const auto* v : jr::Find(obj, key)) {
    if (v->is_null()) continue;
    if (!v->is_object())
      return core::Errorf("json: cannot unmarshal %s into field %s", jr::KindName(*v), key);
    RETURN_IF_ERROR(jr::ReadBool(*v, "Enabled", out.Enabled));
    RETURN_IF_ERROR(jr::ReadBool(*v, "Update", out.Update));
    RETURN_IF_ERROR(jr::ReadBool(*v, "UpdateSuccessful", out.UpdateSuccessful));
  }
  return core::Ok();
}

core::Result<EnableFeaturesV2Result> DecodeFeatures(const std::string& raw) {
  ASSIGN_OR_RETURN(nlohmann::ordered_json j, jr::Parse(raw));
  RETURN_IF_ERROR(jr::RequireObject(j, "EnableFeaturesV2Result"));
  EnableFeaturesV2Result out;
  RETURN_IF_ERROR(ReadFeature(j, "FeatureAAPM", out.FeatureAAPM));
  RETURN_IF_ERROR(ReadFeature(j, "FeatureAgentAuth", out.FeatureAgentAuth));
  for (const auto* v : jr::Find(j, "Warnings")) {
    if (v->is_null()) continue;
    if (!v->is_array()) return core::Error("json: cannot unmarshal Warnings into a list of text");
    out.Warnings.clear();
    for (const auto& w : *v) {
      if (!w.is_string()) return core::Error("json: cannot unmarshal Warnings into a list of text");
      out.Warnings.push_back(w.get<std::string>());
    }
  }
  return out;
}

}  // namespace

core::Result<std::optional<JsonMap>> CloudClientData::RegisterV3(const JsonMap& request) {
  return Enrollment(*this, "/RegisterV3", request);
}

core::Result<std::optional<JsonMap>> CloudClientData::RegisterV2(const JsonMap& request) {
  return Enrollment(*this, "/RegisterV2", request);
}

core::Result<std::optional<JsonMap>> CloudClientData::EnrollV2(const JsonMap& request,
                                                               const std::string& oneTimePass) {
  return Enrollment(*this, "/EnrollV2?OneTimePass=" + QueryEscape(oneTimePass), request);
}

core::Result<std::optional<JsonMap>> CloudClientData::EnrollV3(const JsonMap& request) {
  return Enrollment(*this, "/EnrollV3", request);
}

core::Result<std::optional<EnableFeaturesV2Result>> CloudClientData::EnableFeaturesV2(
    const JsonMap& request) {
  auto reply = callBaseAPI(agentController() + "/enablefeaturesv2", request);
  if (!reply.ok()) return core::Errorf("Unable to enable feature: %v", reply.error());
  if (!reply->Success) return core::Errorf("Unable to enable feature: %v", reply->Message);
  if (brand::IsQuessardAgent()) return std::optional<EnableFeaturesV2Result>();
  ASSIGN_OR_RETURN(EnableFeaturesV2Result result, DecodeFeatures(reply->Result.value_or("")));
  return std::optional<EnableFeaturesV2Result>(std::move(result));
}

core::Status CloudClientData::DisableFeatures(const std::string& uuid,
                                              const std::string& accountName,
                                              const std::string& features) {
  return FeatureCall(*this, "/DisableFeatures",
                     Json{{"Uuid", uuid}, {"AccountName", accountName}, {"Features", features}});
}

core::Status CloudClientData::Unenroll(const std::string& uuid, const std::string& accountName,
                                       bool del) {
  return FeatureCall(*this, "/Unenroll",
                     Json{{"Uuid", uuid}, {"AccountName", accountName}, {"Delete", del}});
}

core::Result<std::optional<JsonMap>> CloudClientData::UpdateInformation(
    const TextMap& information) {
  Json args = Json::object();
  for (const auto& [k, v] : information) args[k] = v;
  ASSIGN_OR_RETURN(restapi::GenericMapResponse reply,
                   callGenericMapAPI(agentController() + "/UpdateInformation", args));
  if (!reply.Success) {
    return core::Errorf("UpdateInformation method failed: %v", EnvelopeText(reply));
  }
  return std::optional<JsonMap>(reply.TypedResult);
}

core::Result<std::optional<JsonMap>> CloudClientData::ConvertMachineAccount() {
  ASSIGN_OR_RETURN(restapi::GenericMapResponse reply,
                   callGenericMapAPI(agentController() + "/ConvertMachineAccount", std::nullopt));
  if (!reply.Success) return core::Error(reply.Message);
  return std::optional<JsonMap>(reply.TypedResult);
}

core::Result<std::optional<DeviceResponseResult>> CloudClientData::GetUserMobileDevices() {
  logging::Debugf("get user devices -> calling /mobile/getmydevices");
  ASSIGN_OR_RETURN(std::string body,
                   callRawAPI("/mobile/getmydevices", Json{{"getActiveOnly", true}}));
  ASSIGN_OR_RETURN(nlohmann::ordered_json j, BodyObject(body));
  DeviceResponseResult out;
  for (const auto* v : jr::Find(j, "Result")) {
    if (v->is_null()) continue;
    if (!v->is_object()) return core::Error("json: cannot unmarshal Result into a device list");
    for (const auto* rows : jr::Find(*v, "Results")) {
      if (rows->is_null()) continue;
      if (!rows->is_array()) return core::Error("json: cannot unmarshal Results into a list");
      for (const auto& row : *rows) {
        if (!row.is_object() && !row.is_null())
          return core::Error("json: a device row that is not an object");
        for (const auto* r : jr::Find(row, "Row")) {
          std::string kind, enrollment;
          RETURN_IF_ERROR(jr::ReadString(*r, "InternalDeviceType", kind));
          RETURN_IF_ERROR(jr::ReadString(*r, "EnrollmentType", enrollment));
        }
      }
    }
    out.Result = Json::parse(v->dump());
  }
  return std::optional<DeviceResponseResult>(std::move(out));
}

core::Result<bool> CloudClientData::UpdateDeviceInformation(const std::string& deviceId,
                                                            const JsonMap& settings) {
  const std::string path = "iosapprest/updatedevsettingsnocert";
  Json args = settings.is_object() ? settings : Json::object();
  args["DeviceID"] = deviceId;
  logging::Debugf("update device information -> calling /%v", path);
  ASSIGN_OR_RETURN(std::string body, callRawAPI(path, args));
  ASSIGN_OR_RETURN(nlohmann::ordered_json j, BodyObject(body));
  auto status = j.find("Status");
  return status != j.end() && status->is_boolean() && status->get<bool>();
}

core::Result<JsonMap> CloudClientData::ObtainDeviceSettings(const std::string& deviceId) {
  const std::string path = "iosapprest/getdevicesettingsnocert";
  logging::Debugf("obtain device information -> calling /%v", path);
  auto body = callRawAPI(path, Json{{"DeviceID", deviceId}});
  if (!body.ok()) {
    logging::Debugf("Obtain Device Setting, callRawAPI err: %v", body.error());
    return body.error();
  }
  ASSIGN_OR_RETURN(nlohmann::ordered_json j, BodyObject(*body));
  return JsonMap(Json::parse(j.dump()));
}

core::Result<bool> CloudClientData::RemoveMobileDevice(const std::string& deviceId) {
  const std::string path = "mobile/RemoveDeviceProfile";
  logging::Debugf("remove mobile device -> calling /%v", path);
  ASSIGN_OR_RETURN(restapi::BaseAPIResponse reply, callBaseAPI(path, Json{{"DeviceId", deviceId}}));
  return reply.Success;
}

core::Result<std::string> CloudClientData::PreWinMdmEnroll(const std::string& deviceId) {
  const std::string path = "mobileEnroll/PreWinEnroll";
  logging::Debugf("getting mdm token device -> calling /%v", path);
  ASSIGN_OR_RETURN(std::string body, callRawAPI(path, Json{{"DeviceId", deviceId}}));
  ASSIGN_OR_RETURN(nlohmann::ordered_json j, BodyObject(body));
  auto status = j.find("Status");
  if (status == j.end() || !status->is_boolean()) {
    return core::Error("The device-management reply has no true/false Status");
  }
  if (!status->get<bool>()) return std::string();
  auto token = j.find("BinarySecurityToken");
  if (token == j.end() || !token->is_string()) {
    return core::Error("The device-management reply has no BinarySecurityToken text");
  }
  return token->get<std::string>();
}

core::Result<std::string> CloudClientData::GetOfflineOTP(const std::string& userId) {
  const std::string path = "/mobile/GetOfflineOtp";
  Json args = Json::object();
  if (!userId.empty()) {
    logging::Debugf("Making call to get offline OTP code with userId [%v] with rest API %v", userId,
                    path);
    args["ImpersonateUserId"] = userId;
  } else {
    logging::Debugf("Making call to get offline OTP code with rest API %v", path);
  }
  ASSIGN_OR_RETURN(restapi::GenericMapResponse reply, callGenericMapAPI(path, args));
  if (!reply.Success) {
    logging::Debugf("Error in Getting offline OTP code [%v]", EnvelopeText(reply));
    return core::Errorf("Failed to get offline OTP code %v", reply.Message);
  }
  logging::Debugf("Succeeded in getting offline OTP code");
  auto url = reply.TypedResult.find("Url");
  if (url == reply.TypedResult.end() || !url->is_string()) {
    return core::Error("The offline OTP reply has no Url text");
  }
  return url->get<std::string>();
}

core::Result<std::string> CloudClientData::GetVeskCert(const std::string& deviceId,
                                                       const std::string& certPass) {
  const std::string path = "core/IssueVeskUserCert";
  Json args = Json::object();
  if (!deviceId.empty()) args["DeviceId"] = deviceId;
  if (!certPass.empty()) args["certPass"] = certPass;
  logging::Debugf("get vesk cert -> calling /%v", path);
  return callRawAPI(path, args);
}

core::Result<VeskHostInfo> CloudClientData::GetVeskHostInfo() {
  const std::string path = "core/GetVeskHostInfo";
  logging::Debugf("get vesk host info -> calling /%v", path);
  ASSIGN_OR_RETURN(restapi::GenericMapResponse reply, callGenericMapAPI(path, std::nullopt));
  auto host = reply.TypedResult.find("VeskHostName");
  auto issuer = reply.TypedResult.find("VeskIssuer");
  if (host == reply.TypedResult.end() || !host->is_string() || issuer == reply.TypedResult.end() ||
      !issuer->is_string()) {
    return core::Error("The vesk host reply has no VeskHostName and VeskIssuer texts");
  }
  return VeskHostInfo{host->get<std::string>(), issuer->get<std::string>()};
}

}  // namespace rest
