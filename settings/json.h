// The JSON texts of settings values. The writer escapes "<", ">", "&", U+2028 and U+2029 so
// that a stored text is safe to paste into markup; a text that is not valid UTF-8 cannot be
// written and is refused, never replaced. The reader is strict about kinds: a whole number is
// never read from 8.5 or from a JSON string.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/format.h"
#include "core/result.h"

namespace settings {

// The JSON string literal of `text`, quotes included.
core::Result<std::string> JsonQuote(std::string_view text);
// The JSON text of any value (objects keep their member order); a value nested deeper than
// core::kMaxJsonNesting is refused.
core::Result<std::string> WriteJson(const nlohmann::ordered_json& value);

// Parses one JSON value, nothing before or after it but blanks, nested no deeper than
// core::kMaxJsonNesting.
core::Result<nlohmann::ordered_json> ParseJson(std::string_view text);

// Decoders into a destination of the expected kind. A JSON null leaves the destination as it
// was, as an absent value would.
core::Status DecodeJson(std::string_view text, std::string& out);
core::Status DecodeJson(std::string_view text, int64_t& out);
core::Status DecodeJson(std::string_view text, bool& out);
core::Status DecodeJson(std::string_view text, std::chrono::nanoseconds& out);
core::Status DecodeJson(std::string_view text, std::vector<std::string>& out);
core::Status DecodeJson(std::string_view text, nlohmann::ordered_json& out);

core::Result<std::string> EncodeJson(std::string_view value);
inline core::Result<std::string> EncodeJson(const std::string& value) {
  return EncodeJson(std::string_view(value));
}
inline core::Result<std::string> EncodeJson(const char* value) {
  return EncodeJson(std::string_view(value));
}
core::Result<std::string> EncodeJson(int64_t value);
inline core::Result<std::string> EncodeJson(int value) { return EncodeJson(int64_t{value}); }
core::Result<std::string> EncodeJson(bool value);
core::Result<std::string> EncodeJson(std::chrono::nanoseconds value);
template <typename Rep, typename Period>
core::Result<std::string> EncodeJson(std::chrono::duration<Rep, Period> value) {
  return EncodeJson(std::chrono::duration_cast<std::chrono::nanoseconds>(value));
}
core::Result<std::string> EncodeJson(const std::vector<std::string>& value);
core::Result<std::string> EncodeJson(const nlohmann::ordered_json& value);

// Records: any type that nlohmann can convert (to_json/from_json found by ADL).
// Their members are written in name order.
template <typename T>
requires(!std::is_arithmetic_v<T>) core::Result<std::string> EncodeJson(const T& value) {
  nlohmann::ordered_json j;
  try {
    nlohmann::json plain = value;
    j = nlohmann::ordered_json(plain);
  } catch (const std::exception& e) {
    return core::Errorf("json: %s", e.what());
  }
  return WriteJson(j);
}

template <typename T>
requires(!std::is_arithmetic_v<T>) core::Status DecodeJson(std::string_view text, T& out) {
  ASSIGN_OR_RETURN(nlohmann::ordered_json j, ParseJson(text));
  if (j.is_null()) return core::Ok();
  try {
    T decoded = nlohmann::json(j).template get<T>();
    out = std::move(decoded);
  } catch (const std::exception& e) {
    return core::Errorf("json: cannot unmarshal into value: %s", e.what());
  }
  return core::Ok();
}

}  // namespace settings
