#include "rest/kesmo/kesmo.h"

#include <climits>
#include <map>
#include <optional>

#include "platform/logging/logging.h"
#include "rest/vimbry-kit/restapi/restapi.h"

namespace kesmo {
namespace {

namespace jr = restapi::json_rules;
using Json = nlohmann::ordered_json;

core::Error ErrPermissionOption() { return core::Error("Failed to parse the permission option."); }

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    if (at == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

const std::map<std::string, std::string, std::less<>>& AccountRights() {
  static const auto* rights = new std::map<std::string, std::string, std::less<>>{
      {"Edit", "Manage"},
      {"View", "View"},
      {"Grant", "Owner"},
      {"Login", "Login"},
      {"Delete", "Delete"},
      {"Rotate", "RotatePassword"},
      {"Checkout", "Naked"},
      {"PortalLogin", "UserPortalLogin"},
      {"UpdatePassword", "UpdatePassword"},
  };
  return *rights;
}

bool IsResourceRight(const std::string& right) {
  static const char* const kRights[] = {"Edit",   "View",      "Grant",
                                        "Delete", "AgentAuth", "ManageSession"};
  for (const char* r : kRights) {
    if (right == r) return true;
  }
  return false;
}

core::Error WrongKind(const Json& v, std::string_view key, const char* want) {
  return core::Errorf("json: cannot unmarshal %s into field %s of type %s", jr::KindName(v), key,
                      want);
}

core::Status ReadApprover(const Json& obj, ApproverSettings& out) {
  for (const Json* v : jr::Find(obj, "Approver")) {
    if (v->is_null()) continue;
    if (!v->is_object()) return WrongKind(*v, "Approver", "ApproverSettings");
    RETURN_IF_ERROR(jr::ReadString(*v, "Name", out.Name));
    RETURN_IF_ERROR(jr::ReadString(*v, "Type", out.Type));
    RETURN_IF_ERROR(jr::ReadString(*v, "Guid", out.Guid));
  }
  return core::Ok();
}

core::Status ReadDescription(const Json& obj, std::optional<std::string>& out) {
  for (const Json* v : jr::Find(obj, "Description")) {
    if (v->is_null()) continue;
    if (!v->is_string()) return WrongKind(*v, "Description", "string");
    out = v->get<std::string>();
  }
  return core::Ok();
}

core::Status ReadPermissions(const Json& obj, std::vector<Permission>& out) {
  for (const Json* v : jr::Find(obj, "Permissions")) {
    if (v->is_null()) continue;
    if (!v->is_array()) return WrongKind(*v, "Permissions", "[]Permission");
    std::vector<Permission> list;
    for (const Json& item : *v) {
      ASSIGN_OR_RETURN(Permission p, PermissionFromJson(item));
      list.push_back(std::move(p));
    }
    out = std::move(list);
  }
  return core::Ok();
}

core::Status ReadType(const Json& obj, WrellTargetType& out) {
  int64_t value = out;
  RETURN_IF_ERROR(jr::ReadInt(obj, "Type", value));
  if (value < INT_MIN || value > INT_MAX) {
    return core::Errorf("json: cannot unmarshal number %d into field Type of type int", value);
  }
  out = static_cast<WrellTargetType>(value);
  return core::Ok();
}

// Finds the first syntax fault of a text without building anything. The parser's own message
// quotes the bytes around the fault ("last read: ..."), and an account request carries a
// password, so a fault is told by its kind and byte offset alone.
class SyntaxScreen final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // 406: a number too large for a double; every other fault is one of syntax.
    error = core::Errorf("invalid JSON: %s at byte %d",
                         ex.id == 406 ? "number out of range" : "syntax error", position);
    return false;
  }

  std::optional<core::Error> error;
};

core::Result<Json> ParseAccountText(const std::string& text) {
  if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
    SyntaxScreen screen;
    if (!Json::sax_parse(text, &screen) && screen.error) return *screen.error;
  }
  return jr::Parse(text);
}

}  // namespace

std::vector<std::string> GetAllWrellTargetTypesString() { return {"system", "domain", "database"}; }

std::string WrellTargetTypeName(WrellTargetType type) {
  switch (type) {
    case rest::WrellDomain:
      return "domain";
    case rest::WrellDatabase:
      return "database";
    default:
      return "system";
  }
}

core::Result<Permission> ParsePermissionOption(const std::string& option) {
  Permission p;
  std::string rest = option;
  if (option.size() >= 5 && option.starts_with("user:")) {
    p.PType = "User";
    rest = option.substr(5);
  } else if (option.size() >= 5 && option.starts_with("role:")) {
    p.PType = "Role";
    rest = option.substr(5);
  } else {
    p.PType = "Unknown";
  }
  std::vector<std::string> parts = Split(rest, ':');
  if (parts.size() != 2) return ErrPermissionOption();
  const std::string& name = parts[0];
  const std::string& rights = parts[1];
  if (name.empty() || rights.empty()) return ErrPermissionOption();
  // Only the first comma is checked: later empty rights reach the cloud, which refuses them.
  size_t comma = rights.find(',');
  if (comma == 0 || comma == rights.size() - 1) return ErrPermissionOption();
  p.Principal = name;
  p.Rights = rights;
  return p;
}

std::string CheckAndConvertRights(const std::string& rights, const std::string& kind) {
  std::string out;
  bool first = true;
  for (const std::string& part : Split(rights, ',')) {
    std::string converted = part;
    bool known = false;
    if (kind == "account") {
      auto it = AccountRights().find(part);
      if (it != AccountRights().end()) {
        converted = it->second;
        known = true;
      }
    } else if (kind == "resource") {
      known = IsResourceRight(part);
    }
    if (!known) {
      logging::Debugf("The permission rights [%s] contain unknown right [%s]", rights, part);
    }
    if (!first) out += ',';
    out += converted;
    first = false;
  }
  return out;
}

Json PermissionToJson(const Permission& p) {
  Json j = Json::object();
  j["Principal"] = p.Principal;
  j["PrincipalId"] = p.PrincipalId;
  j["PType"] = p.PType;
  j["Rights"] = p.Rights;
  return j;
}

Json PermissionsToJson(const std::vector<Permission>& list) {
  Json j = Json::array();
  for (const Permission& p : list) j.push_back(PermissionToJson(p));
  return j;
}

core::Result<Permission> PermissionFromJson(const Json& j) {
  Permission p;
  if (j.is_null()) return p;
  if (!j.is_object()) return WrongKind(j, "Permissions", "Permission");
  RETURN_IF_ERROR(jr::ReadString(j, "Principal", p.Principal));
  RETURN_IF_ERROR(jr::ReadString(j, "PrincipalId", p.PrincipalId));
  RETURN_IF_ERROR(jr::ReadString(j, "PType", p.PType));
  RETURN_IF_ERROR(jr::ReadString(j, "Rights", p.Rights));
  return p;
}

core::Result<std::string> AccountSettingsToJson(const AccountSettings& s) {
  Json j = Json::object();
  j["Name"] = s.Name;
  j["Password"] = s.Password;
  Json approver = Json::object();
  approver["Name"] = s.Approver.Name;
  approver["Type"] = s.Approver.Type;
  approver["Guid"] = s.Approver.Guid;
  j["Approver"] = std::move(approver);
  j["EnableWorkflow"] = s.EnableWorkflow;
  j["Managed"] = s.Managed;
  j["UseProxy"] = s.UseProxy;
  j["Description"] = s.Description ? Json(*s.Description) : Json(nullptr);
  // No permissions is written as an absent list, as the reader's peers write it.
  j["Permissions"] = s.Permissions.empty() ? Json(nullptr) : PermissionsToJson(s.Permissions);
  j["Type"] = static_cast<int>(s.Type);
  j["EncryptedPassword"] = nullptr;
  // A text that is not UTF-8 is named by its key: the record carries a password.
  return restapi::WriteJson(j);
}

core::Result<AccountSettings> AccountSettingsFromJson(const std::string& text) {
  ASSIGN_OR_RETURN(Json j, ParseAccountText(text));
  RETURN_IF_ERROR(jr::RequireObject(j, "AccountSettings"));
  AccountSettings s;
  RETURN_IF_ERROR(jr::ReadString(j, "Name", s.Name));
  RETURN_IF_ERROR(jr::ReadString(j, "Password", s.Password));
  RETURN_IF_ERROR(ReadApprover(j, s.Approver));
  RETURN_IF_ERROR(jr::ReadString(j, "EnableWorkflow", s.EnableWorkflow));
  RETURN_IF_ERROR(jr::ReadString(j, "Managed", s.Managed));
  RETURN_IF_ERROR(jr::ReadString(j, "UseProxy", s.UseProxy));
  RETURN_IF_ERROR(ReadDescription(j, s.Description));
  RETURN_IF_ERROR(ReadPermissions(j, s.Permissions));
  RETURN_IF_ERROR(ReadType(j, s.Type));
  // The secret is filled from "Password" by the reader's side only; a text that carries one
  // of its own was not written by our writer.
  for (const Json* v : jr::Find(j, "EncryptedPassword")) {
    if (!v->is_null()) {
      return core::Errorf(
          "json: cannot unmarshal %s into field EncryptedPassword of type "
          "SecretString",
          jr::KindName(*v));
    }
  }
  return s;
}

}  // namespace kesmo
