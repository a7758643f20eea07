// The reading rules that every reply record shares (see restapi.h), in a file of their own:
// a program that only reads records (the account tools' JSON texts) then links no HTTP client.
#include <algorithm>
#include <cctype>
#include <cstdint>

#include "core/format.h"
#include "core/json_nesting.h"
#include "rest/vimbry-kit/restapi/restapi.h"

namespace restapi {

namespace json_rules {

std::string KindName(const nlohmann::ordered_json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::object:
      return "object";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::boolean:
      return "bool";
    default:
      return "number";
  }
}

core::Result<nlohmann::ordered_json> Parse(const std::string& body) {
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
    return core::Error("unexpected end of JSON input");
  }
  if (!core::JsonNestingWithin(body)) {
    return core::Errorf("invalid JSON: nesting deeper than %d levels", core::kMaxJsonNesting);
  }
  try {
    return nlohmann::ordered_json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return core::Errorf("invalid JSON: %s", e.what());
  }
}

std::vector<const nlohmann::ordered_json*> Find(const nlohmann::ordered_json& obj,
                                                std::string_view key) {
  std::vector<const nlohmann::ordered_json*> out;
  if (!obj.is_object()) return out;
  for (const auto& [k, v] : obj.items()) {
    if (k.size() == key.size() && std::equal(k.begin(), k.end(), key.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      out.push_back(&v);
    }
  }
  return out;
}

namespace {
core::Error WrongKind(const nlohmann::ordered_json& v, std::string_view key, const char* want) {
  return core::Errorf("json: cannot unmarshal %s into field %s of type %s", KindName(v), key, want);
}
}  // namespace

core::Status ReadString(const nlohmann::ordered_json& obj, std::string_view key, std::string& out) {
  for (const auto* v : Find(obj, key)) {
    if (v->is_null()) continue;
    if (!v->is_string()) return WrongKind(*v, key, "string");
    out = v->get<std::string>();
  }
  return core::Ok();
}

core::Status ReadBool(const nlohmann::ordered_json& obj, std::string_view key, bool& out) {
  for (const auto* v : Find(obj, key)) {
    if (v->is_null()) continue;
    if (!v->is_boolean()) return WrongKind(*v, key, "bool");
    out = v->get<bool>();
  }
  return core::Ok();
}

core::Status ReadInt(const nlohmann::ordered_json& obj, std::string_view key, int64_t& out) {
  for (const auto* v : Find(obj, key)) {
    if (v->is_null()) continue;
    if (v->is_number_integer() || v->is_number_unsigned()) {
      if (v->is_number_unsigned() && v->get<uint64_t>() > INT64_MAX) {
        return core::Errorf("json: cannot unmarshal number %s into field %s of type int", v->dump(),
                            key);
      }
      out = v->get<int64_t>();
      continue;
    }
    if (v->is_number_float()) {
      return core::Errorf("json: cannot unmarshal number %s into field %s of type int", v->dump(),
                          key);
    }
    return WrongKind(*v, key, "int");
  }
  return core::Ok();
}

core::Status RequireObject(const nlohmann::ordered_json& v, std::string_view type_name) {
  if (v.is_object() || v.is_null()) return core::Ok();
  return core::Errorf("json: cannot unmarshal %s into value of type %s", KindName(v), type_name);
}

}  // namespace json_rules

}  // namespace restapi
