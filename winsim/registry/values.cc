// Value texts of the tools and of machine set-up ("REG_DWORD:0x10"), and the names of the
// predefined keys.
#include <cstring>
#include <string>

#include "core/format.h"
#include "core/utf.h"
#include "winsim/registry/api.h"
#include "winsim/registry/registry.h"

namespace winsim::registry {
namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

struct TypeEntry {
  const char* name;
  DWORD type;
};
constexpr TypeEntry kTypes[] = {
    {"REG_NONE", REG_NONE},
    {"REG_SZ", REG_SZ},
    {"REG_EXPAND_SZ", REG_EXPAND_SZ},
    {"REG_BINARY", REG_BINARY},
    {"REG_DWORD", REG_DWORD},
    {"REG_MULTI_SZ", REG_MULTI_SZ},
    {"REG_QWORD", REG_QWORD},
    {"REG_LINK", REG_LINK},
    {"REG_DWORD_BIG_ENDIAN", REG_DWORD_BIG_ENDIAN},
};

void AppendUtf16(std::vector<BYTE>* out, std::string_view text) {
  std::u16string w = core::Utf8ToUtf16(text);
  for (char16_t c : w) {
    out->push_back(static_cast<BYTE>(c & 0xff));
    out->push_back(static_cast<BYTE>(c >> 8));
  }
}

void AppendNul(std::vector<BYTE>* out) {
  out->push_back(0);
  out->push_back(0);
}

core::Result<uint64_t> ParseNumber(std::string_view s, uint64_t max) {
  if (s.empty()) return core::Error("empty number");
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return core::Errorf("%q is not a number", std::string(s));
    }
    if (v > (max - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      return core::Errorf("%q is out of range", std::string(s));
    }
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return v;
}

core::Result<std::vector<BYTE>> ParseHex(std::string_view s) {
  if (s.size() % 2 != 0) return core::Error("hex data needs an even number of digits");
  std::vector<BYTE> out;
  out.reserve(s.size() / 2);
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = digit(s[i]), lo = digit(s[i + 1]);
    if (hi < 0 || lo < 0) return core::Errorf("%q is not hex data", std::string(s));
    out.push_back(static_cast<BYTE>(hi * 16 + lo));
  }
  return out;
}

}  // namespace

core::Result<DWORD> ParseTypeName(std::string_view type_name) {
  for (const auto& t : kTypes) {
    if (EqualFold(t.name, type_name)) return t.type;
  }
  return core::Errorf("unknown value type %q", std::string(type_name));
}

const char* TypeName(DWORD type) {
  for (const auto& t : kTypes) {
    if (t.type == type) return t.name;
  }
  return "REG_UNKNOWN";
}

core::Result<TypedValue> ParseValueData(std::string_view type_name, std::string_view data,
                                        std::string_view separator) {
  ASSIGN_OR_RETURN(DWORD type, ParseTypeName(type_name));
  TypedValue v;
  v.type = type;
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      // Stored as Windows programs store text: UTF-16LE with its terminator.
      AppendUtf16(&v.data, data);
      AppendNul(&v.data);
      break;
    case REG_MULTI_SZ: {
      if (separator.empty()) return core::Error("empty separator");
      size_t start = 0;
      while (!data.empty()) {
        size_t end = data.find(separator, start);
        std::string_view item =
            data.substr(start, end == std::string_view::npos ? end : end - start);
        if (item.empty()) return core::Error("REG_MULTI_SZ data has an empty string");
        AppendUtf16(&v.data, item);
        AppendNul(&v.data);
        if (end == std::string_view::npos) break;
        start = end + separator.size();
      }
      AppendNul(&v.data);
      break;
    }
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN: {
      ASSIGN_OR_RETURN(uint64_t n, ParseNumber(data, 0xffffffffULL));
      for (int i = 0; i < 4; ++i) {
        int shift = type == REG_DWORD ? 8 * i : 8 * (3 - i);
        v.data.push_back(static_cast<BYTE>((n >> shift) & 0xff));
      }
      break;
    }
    case REG_QWORD: {
      ASSIGN_OR_RETURN(uint64_t n, ParseNumber(data, ~0ULL));
      for (int i = 0; i < 8; ++i) v.data.push_back(static_cast<BYTE>((n >> (8 * i)) & 0xff));
      break;
    }
    case REG_BINARY:
    case REG_NONE: {
      ASSIGN_OR_RETURN(v.data, ParseHex(data));
      break;
    }
    default:
      return core::Errorf("values of type %s cannot be written here", std::string(type_name));
  }
  return v;
}

core::Result<TypedValue> ParseTypedValue(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    return core::Errorf("%q is not TYPE:data", std::string(text));
  }
  return ParseValueData(text.substr(0, colon), text.substr(colon + 1));
}

HKEY PredefinedKeyFromName(std::string_view name) {
  struct Entry {
    const char* full;
    const char* brief;
    HKEY key;
  };
  const Entry entries[] = {
      {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
      {"HKEY_USERS", "HKU", HKEY_USERS},
      {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
      {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
  };
  for (const auto& e : entries) {
    if (EqualFold(name, e.full) || EqualFold(name, e.brief)) return e.key;
  }
  return nullptr;
}

const char* PredefinedKeyName(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (key == HKEY_USERS) return "HKEY_USERS";
  if (key == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (key == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  return nullptr;
}

}  // namespace winsim::registry
