#include "rest/mfa_records.h"

#include <array>

#include "core/format.h"
#include "rest/vimbry-kit/restapi/restapi.h"

namespace rest {
namespace {

namespace jr = restapi::json_rules;
using Json = nlohmann::ordered_json;

core::Error WrongKind(const Json& v, std::string_view key, const char* want) {
  return core::Errorf("json: cannot unmarshal %s into field %s of type %s", jr::KindName(v), key,
                      want);
}

// Numbers of a free-form map are read as doubles, as the generic map results are.
nlohmann::json ToGeneric(const Json& v) {
  if (v.is_number()) return nlohmann::json(v.get<double>());
  if (v.is_array()) {
    nlohmann::json a = nlohmann::json::array();
    for (const auto& e : v) a.push_back(ToGeneric(e));
    return a;
  }
  if (v.is_object()) {
    nlohmann::json o = nlohmann::json::object();
    for (const auto& [k, e] : v.items()) o[k] = ToGeneric(e);
    return o;
  }
  return nlohmann::json(v);
}

// Calls `read` for each non-null value under `key`, which must be an object.
template <typename F>
core::Status ForEachObject(const Json& obj, std::string_view key, const char* type_name, F&& read) {
  for (const Json* v : jr::Find(obj, key)) {
    if (v->is_null()) continue;
    if (!v->is_object()) return WrongKind(*v, key, type_name);
    RETURN_IF_ERROR(read(*v));
  }
  return core::Ok();
}

// Replaces `out` by the array under `key` (the last one wins), each element read by `read`.
template <typename T, typename F>
core::Status ReadArray(const Json& obj, std::string_view key, const char* type_name,
                       std::vector<T>& out, F&& read) {
  for (const Json* v : jr::Find(obj, key)) {
    if (v->is_null()) continue;
    if (!v->is_array()) return WrongKind(*v, key, type_name);
    std::vector<T> list;
    for (const Json& e : *v) {
      T item;
      if (!e.is_null()) {
        if (!e.is_object()) return WrongKind(e, key, type_name);
        RETURN_IF_ERROR(read(e, item));
      }
      list.push_back(std::move(item));
    }
    out = std::move(list);
  }
  return core::Ok();
}

core::Status ReadMechanism(const Json& j, ChallengeMechanism& m) {
  RETURN_IF_ERROR(jr::ReadString(j, "Name", m.Name));
  RETURN_IF_ERROR(jr::ReadString(j, "PromptSelectMech", m.PromptSelectMech));
  RETURN_IF_ERROR(jr::ReadString(j, "PromptMechChosen", m.PromptMechChosen));
  RETURN_IF_ERROR(jr::ReadString(j, "AnswerType", m.AnswerType));
  RETURN_IF_ERROR(jr::ReadString(j, "MechanismId", m.MechanismId));
  RETURN_IF_ERROR(jr::ReadString(j, "PasswordComplexityHint", m.PasswordComplexityHint));
  return core::Ok();
}

core::Status ReadChallenge(const Json& j, Challenge& c) {
  return ReadArray(j, "Mechanisms", "[]ChallengeMechanism", c.Mechanisms, ReadMechanism);
}

core::Status ReadChallengeResponse(const Json& j, ChallengeResponse& r) {
  RETURN_IF_ERROR(jr::ReadString(j, "Summary", r.Summary));
  RETURN_IF_ERROR(jr::ReadString(j, "SessionId", r.SessionId));
  RETURN_IF_ERROR(jr::ReadString(j, "TenantId", r.TenantId));
  RETURN_IF_ERROR(jr::ReadString(j, "PodFqdn", r.PodFqdn));
  RETURN_IF_ERROR(ReadArray(j, "Challenges", "[]ChallengeMechs", r.Challenges, ReadChallenge));
  RETURN_IF_ERROR(ForEachObject(j, "ClientHints", "map[string]interface {}", [&](const Json& v) {
    for (const auto& [k, e] : v.items()) r.ClientHints[k] = ToGeneric(e);
    return core::Ok();
  }));
  RETURN_IF_ERROR(jr::ReadString(j, "ClientMessageType", r.ClientMessageType));
  RETURN_IF_ERROR(jr::ReadString(j, "ClientMessage", r.ClientMessage));
  return core::Ok();
}

// The envelope's "success" and "Message", then its "Result" object through `read`.
template <typename F>
core::Status ReadEnvelope(const std::string& body, const char* type_name, bool& success,
                          std::string& message, const char* result_type, F&& read) {
  ASSIGN_OR_RETURN(Json j, jr::Parse(body));
  RETURN_IF_ERROR(jr::RequireObject(j, type_name));
  RETURN_IF_ERROR(jr::ReadBool(j, "success", success));
  RETURN_IF_ERROR(jr::ReadString(j, "Message", message));
  return ForEachObject(j, "Result", result_type, read);
}

ChallengeResponseResult OfflineChallenge(const rng::ByteSource& source, const char* mechanism,
                                         const char* prompt_chosen) {
  ChallengeResponseResult out;
  auto session = NewRandomUuid(source);
  if (!session.ok()) {
    out.success = false;
    out.Message = core::Format("Unable to start an offline challenge: %v", session.error().text());
    return out;
  }
  out.success = true;
  out.Result.Summary = kSummaryNewPackage;
  out.Result.SessionId = *std::move(session);
  ChallengeMechanism m;
  m.Name = mechanism;
  m.PromptSelectMech = "Password";
  m.PromptMechChosen = prompt_chosen;
  m.AnswerType = kAnswerTypeText;
  m.MechanismId = mechanism;
  out.Result.Challenges.push_back(Challenge{{m}});
  return out;
}

}  // namespace

core::Result<ChallengeResponseResult> DecodeChallengeResponseResult(const std::string& body) {
  ChallengeResponseResult out;
  RETURN_IF_ERROR(
      ReadEnvelope(body, "ChallengeResponseResult", out.success, out.Message, "ChallengeResponse",
                   [&](const Json& r) { return ReadChallengeResponse(r, out.Result); }));
  return out;
}

core::Result<SuccessfulChallengeLoginResult> DecodeSuccessfulChallengeLoginResult(
    const std::string& body) {
  SuccessfulChallengeLoginResult out;
  auto read = [&](const Json& r) -> core::Status {
    SuccessfulChallengeLoginDetail& d = out.Result;
    RETURN_IF_ERROR(jr::ReadString(r, "Summary", d.Summary));
    RETURN_IF_ERROR(jr::ReadString(r, "DisplayName", d.DisplayName));
    RETURN_IF_ERROR(jr::ReadString(r, "EmailAddress", d.EmailAddress));
    RETURN_IF_ERROR(jr::ReadString(r, "PodFqdn", d.PodFqdn));
    RETURN_IF_ERROR(jr::ReadString(r, "User", d.User));
    RETURN_IF_ERROR(jr::ReadString(r, "UserDirectory", d.UserDirectory));
    RETURN_IF_ERROR(jr::ReadString(r, "UserId", d.UserId));
    RETURN_IF_ERROR(jr::ReadString(r, "SourceDsType", d.SourceDsType));
    return ForEachObject(r, "UserToken", "UserTokenInfo", [&](const Json& t) -> core::Status {
      RETURN_IF_ERROR(jr::ReadString(t, "TokenType", d.UserToken.TokenType));
      return jr::ReadString(t, "AccessToken", d.UserToken.AccessToken);
    });
  };
  RETURN_IF_ERROR(ReadEnvelope(body, "SuccessfulChallengeLoginResult", out.Success, out.Message,
                               "SuccessfulChallengeLogin", read));
  return out;
}

core::Result<ResetPasswordResult> DecodeResetPasswordResult(const std::string& body) {
  ResetPasswordResult out;
  RETURN_IF_ERROR(ReadEnvelope(body, "ResetPasswordResult", out.Success, out.Message,
                               "ResetPasswordResponse", [&](const Json& r) -> core::Status {
                                 RETURN_IF_ERROR(
                                     jr::ReadString(r, "ClientMessage", out.Result.ClientMessage));
                                 return jr::ReadString(r, "Summary", out.Result.Summary);
                               }));
  return out;
}

core::Result<std::string> NewRandomUuid(const rng::ByteSource& source) {
  std::array<uint8_t, 16> b{};
  RETURN_IF_ERROR(source ? source(b.data(), b.size()) : rng::SecureRandomBytes(b.data(), b.size()));
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

ChallengeResponseResult GetOfflineOTPChallengeResult(const rng::ByteSource& source) {
  return OfflineChallenge(source, kMechanismOfflineOTP, "Enter OTP Code");
}

ChallengeResponseResult GetOfflinePasswordChallengeResult(const rng::ByteSource& source) {
  return OfflineChallenge(source, kMechanismOfflinePassword, "Password");
}

ChallengeResponseResult GetOfflineOTPChallengeResult() {
  return GetOfflineOTPChallengeResult(rng::SecureRandomBytes);
}

ChallengeResponseResult GetOfflinePasswordChallengeResult() {
  return GetOfflinePasswordChallengeResult(rng::SecureRandomBytes);
}

}  // namespace rest
