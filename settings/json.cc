#include "settings/json.h"

#include <limits>

#include "core/format.h"
#include "core/json_nesting.h"

namespace settings {
namespace {

using Json = nlohmann::ordered_json;

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t Utf8SequenceLength(std::string_view s, size_t i, char32_t& rune) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    rune = b0;
    return 1;
  }
  size_t n;
  char32_t r;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, r = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, r = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  rune = r;
  return n;
}

core::Status AppendQuoted(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < text.size();) {
    char32_t r = 0;
    size_t n = Utf8SequenceLength(text, i, r);
    if (n == 0) return core::Errorf("json: invalid UTF-8 in string at byte %d", i);
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
      case 0x2028:
      case 0x2029:
        out += "\\u";
        out += kHex[(r >> 12) & 0xF];
        out += kHex[(r >> 8) & 0xF];
        out += kHex[(r >> 4) & 0xF];
        out += kHex[r & 0xF];
        break;
      default:
        if (r < 0x20) {
          out += "\\u00";
          out += kHex[r >> 4];
          out += kHex[r & 0xF];
        } else {
          out.append(text.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return core::Ok();
}

core::Status Write(std::string& out, const Json& v, size_t depth = 0) {
  if (v.is_structured() && ++depth > core::kMaxJsonNesting) {
    return core::Errorf("json: unsupported value: nesting deeper than %d levels",
                        core::kMaxJsonNesting);
  }
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      return core::Ok();
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return core::Ok();
    case Json::value_t::number_integer:
      out += std::to_string(v.get<int64_t>());
      return core::Ok();
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      return core::Ok();
    case Json::value_t::number_float: {
      double d = v.get<double>();
      if (d != d || d == std::numeric_limits<double>::infinity() ||
          d == -std::numeric_limits<double>::infinity()) {
        return core::Errorf("json: unsupported value: %v", d);
      }
      out += v.dump();
      return core::Ok();
    }
    case Json::value_t::string:
      return AppendQuoted(out, v.get_ref<const std::string&>());
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        RETURN_IF_ERROR(Write(out, e, depth));
      }
      out += ']';
      return core::Ok();
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, e] : v.items()) {
        if (!first) out += ',';
        first = false;
        RETURN_IF_ERROR(AppendQuoted(out, key));
        out += ':';
        RETURN_IF_ERROR(Write(out, e, depth));
      }
      out += '}';
      return core::Ok();
    }
    default:
      return core::Errorf("json: unsupported type: %s", std::string(v.type_name()));
  }
}

// Records only the first parse error, so that a failed parse can say why without exceptions.
struct ErrorSax : nlohmann::json_sax<Json> {
  std::string message;
  size_t position = 0;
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
  bool parse_error(std::size_t pos, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    position = pos;
    message = ex.what();
    return false;
  }
};

std::string KindName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    default:
      return std::string(j.type_name());
  }
}

core::Error Mismatch(const Json& j, std::string_view type) {
  if (j.is_number()) {
    return core::Errorf("json: cannot unmarshal number %s into value of type %s", j.dump(), type);
  }
  return core::Errorf("json: cannot unmarshal %s into value of type %s", KindName(j), type);
}

core::Status DecodeInt(std::string_view text, int64_t& out, std::string_view type) {
  ASSIGN_OR_RETURN(Json j, ParseJson(text));
  if (j.is_null()) return core::Ok();
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    out = j.get<int64_t>();
    return core::Ok();
  }
  if (j.is_number_unsigned() &&
      j.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(j.get<uint64_t>());
    return core::Ok();
  }
  return Mismatch(j, type);
}

}  // namespace

core::Result<std::string> JsonQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  RETURN_IF_ERROR(AppendQuoted(out, text));
  return out;
}

core::Result<std::string> WriteJson(const nlohmann::ordered_json& value) {
  std::string out;
  RETURN_IF_ERROR(Write(out, value));
  return out;
}

core::Result<nlohmann::ordered_json> ParseJson(std::string_view text) {
  if (!core::JsonNestingWithin(text)) {
    return core::Errorf("invalid JSON: nesting deeper than %d levels", core::kMaxJsonNesting);
  }
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!j.is_discarded()) return j;
  ErrorSax sax;
  Json::sax_parse(text.begin(), text.end(), &sax);
  size_t end = text.find_last_not_of(" \t\r\n");
  if (end == std::string_view::npos || sax.position > end + 1 ||
      sax.message.find("unexpected end of input") != std::string::npos) {
    return core::Error("unexpected end of JSON input");
  }
  std::string message = sax.message;
  // Drop the library's tag ("[json.exception.parse_error.101] ").
  if (!message.empty() && message[0] == '[') {
    size_t close = message.find("] ");
    if (close != std::string::npos) message = message.substr(close + 2);
  }
  return core::Errorf("invalid JSON: %s", message);
}

core::Status DecodeJson(std::string_view text, std::string& out) {
  ASSIGN_OR_RETURN(Json j, ParseJson(text));
  if (j.is_null()) return core::Ok();
  if (!j.is_string()) return Mismatch(j, "string");
  out = j.get<std::string>();
  return core::Ok();
}

core::Status DecodeJson(std::string_view text, int64_t& out) {
  return DecodeInt(text, out, "int64");
}

core::Status DecodeJson(std::string_view text, bool& out) {
  ASSIGN_OR_RETURN(Json j, ParseJson(text));
  if (j.is_null()) return core::Ok();
  if (!j.is_boolean()) return Mismatch(j, "bool");
  out = j.get<bool>();
  return core::Ok();
}

core::Status DecodeJson(std::string_view text, std::chrono::nanoseconds& out) {
  int64_t n = out.count();
  RETURN_IF_ERROR(DecodeInt(text, n, "time.Duration"));
  out = std::chrono::nanoseconds(n);
  return core::Ok();
}

core::Status DecodeJson(std::string_view text, std::vector<std::string>& out) {
  ASSIGN_OR_RETURN(Json j, ParseJson(text));
  if (j.is_null()) return core::Ok();
  if (!j.is_array()) return Mismatch(j, "[]string");
  std::vector<std::string> list;
  list.reserve(j.size());
  for (const auto& e : j) {
    if (e.is_null()) {
      list.emplace_back();
    } else if (e.is_string()) {
      list.push_back(e.get<std::string>());
    } else {
      return Mismatch(e, "string");
    }
  }
  out = std::move(list);
  return core::Ok();
}

core::Status DecodeJson(std::string_view text, nlohmann::ordered_json& out) {
  ASSIGN_OR_RETURN(Json j, ParseJson(text));
  if (j.is_null()) return core::Ok();
  out = std::move(j);
  return core::Ok();
}

core::Result<std::string> EncodeJson(std::string_view value) { return JsonQuote(value); }
core::Result<std::string> EncodeJson(int64_t value) { return std::to_string(value); }
core::Result<std::string> EncodeJson(bool value) { return std::string(value ? "true" : "false"); }
core::Result<std::string> EncodeJson(std::chrono::nanoseconds value) {
  return std::to_string(value.count());
}
core::Result<std::string> EncodeJson(const std::vector<std::string>& value) {
  std::string out = "[";
  for (size_t i = 0; i < value.size(); ++i) {
    if (i > 0) out += ',';
    RETURN_IF_ERROR(AppendQuoted(out, value[i]));
  }
  out += ']';
  return out;
}
core::Result<std::string> EncodeJson(const nlohmann::ordered_json& value) {
  return WriteJson(value);
}

}  // namespace settings
