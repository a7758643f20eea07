// The reading rules that every reply record shares, and the writer of JSON texts (see
// restapi.h), in a file of their own: a program that only reads and writes records (the
// account tools' JSON texts) then links no HTTP client.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>

#include "core/format.h"
#include "core/json_nesting.h"
#include "rest/vimbry-kit/restapi/restapi.h"

namespace restapi {

namespace {

// The key of the first text under `v` that is not UTF-8 (its parent's key for an element of a
// list), found by writing each text alone.
std::optional<std::string> NonUtf8Key(const nlohmann::ordered_json& v, const std::string& key) {
  if (v.is_string()) {
    try {
      (void)v.dump();
    } catch (const nlohmann::json::exception&) {
      return key;
    }
    return std::nullopt;
  }
  if (!v.is_object() && !v.is_array()) return std::nullopt;
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::string inner = key;
    if (v.is_object()) inner = key.empty() ? it.key() : key + "." + it.key();
    if (std::optional<std::string> found = NonUtf8Key(*it, inner)) return found;
  }
  return std::nullopt;
}

}  // namespace

core::Result<std::string> WriteJson(const nlohmann::ordered_json& v) {
  try {
    return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    // The writer's own message quotes a byte of the faulty text.
    if (std::optional<std::string> key = NonUtf8Key(v, "")) {
      return core::Errorf("json: unsupported value: invalid UTF-8 in %s", *key);
    }
    return core::Errorf("json: unsupported value (error %d)", e.id);
  }
}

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
