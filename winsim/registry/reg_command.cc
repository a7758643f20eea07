// `winsim reg query|add|delete`: reg.exe's argument forms and output over the stand-in's
// registry, acting with the caller's own identity.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/utf.h"
#include "winsim/registry/api.h"
#include "winsim/registry/registry.h"
#include "winsim/tool/commands.h"

namespace winsim::tool {
namespace {

using registry::PredefinedKeyFromName;
using registry::PredefinedKeyName;

constexpr char kNotFound[] =
    "ERROR: The system was unable to find the specified registry key or value.\n";

bool IsOption(const std::string& arg, const char* name) {
  if (arg.size() != std::char_traits<char>::length(name)) return false;
  for (size_t i = 0; i < arg.size(); ++i) {
    char a = arg[i] == '-' && i == 0 ? '/' : arg[i];
    if (std::tolower(static_cast<unsigned char>(a)) != name[i]) return false;
  }
  return true;
}

int Syntax(const char* op) {
  std::fprintf(stderr, "ERROR: Invalid syntax.\nType \"REG %s /?\" for usage.\n", op);
  return 1;
}

int Failure(LSTATUS st) {
  std::fflush(stdout);
  if (st == ERROR_FILE_NOT_FOUND || st == ERROR_PATH_NOT_FOUND) {
    std::fputs(kNotFound, stderr);
  } else if (st == ERROR_ACCESS_DENIED) {
    std::fputs("ERROR: Access is denied.\n", stderr);
  } else {
    std::fprintf(stderr, "ERROR: The operation failed with error %d.\n", static_cast<int>(st));
  }
  return 1;
}

// `question` ends in reg.exe's own "(Yes/No)?" wording.
bool Confirm(const std::string& question) {
  std::printf("%s ", question.c_str());
  std::fflush(stdout);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
}

struct KeyName {
  HKEY root = nullptr;
  std::string path;   // below the root, as given
  std::string shown;  // the full name reg.exe prints
};

bool ParseKey(const std::string& text, KeyName* out) {
  size_t slash = text.find('\\');
  out->root = PredefinedKeyFromName(text.substr(0, slash));
  if (out->root == nullptr) return false;
  out->path = slash == std::string::npos ? std::string() : text.substr(slash + 1);
  while (!out->path.empty() && out->path.back() == '\\') out->path.pop_back();
  out->shown = PredefinedKeyName(out->root);
  if (!out->path.empty()) out->shown += "\\" + out->path;
  return true;
}

std::string FormatData(DWORD type, const std::vector<BYTE>& data) {
  auto text_of = [&](size_t from, size_t* next) {
    std::u16string w;
    size_t i = from;
    for (; i + 1 < data.size(); i += 2) {
      char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
      if (c == 0) break;
      w.push_back(c);
    }
    *next = i + 2;
    return core::Utf16ToUtf8(w);
  };
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      size_t next;
      return text_of(0, &next);
    }
    case REG_MULTI_SZ: {
      std::string out;
      size_t at = 0;
      while (at + 1 < data.size()) {
        size_t next;
        std::string item = text_of(at, &next);
        if (item.empty()) break;
        if (!out.empty()) out += "\\0";
        out += item;
        at = next;
      }
      return out;
    }
    case REG_DWORD:
    case REG_QWORD:
      if (data.size() == 4 || data.size() == 8) {
        uint64_t n = 0;
        for (size_t i = 0; i < data.size(); ++i) n |= static_cast<uint64_t>(data[i]) << (8 * i);
        return core::Format("0x%x", n);
      }
      [[fallthrough]];
    default: {
      std::string out;
      for (BYTE b : data) out += core::Format("%02X", b);
      return out;
    }
  }
}

void PrintValue(const std::string& name, DWORD type, const std::vector<BYTE>& data) {
  std::printf("    %s    %s    %s\n", name.empty() ? "(Default)" : name.c_str(),
              registry::TypeName(type), FormatData(type, data).c_str());
}

struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h != nullptr) RegCloseKey(h);
  }
};

LSTATUS Open(const KeyName& name, REGSAM access, Key* key) {
  std::u16string path = core::Utf8ToUtf16(name.path);
  return RegOpenKeyExW(name.root, path.c_str(), 0, access, &key->h);
}

LSTATUS ReadValue(HKEY key, const std::u16string& name, DWORD* type, std::vector<BYTE>* data) {
  DWORD size = 0;
  LSTATUS st = RegQueryValueExW(key, name.c_str(), nullptr, type, nullptr, &size);
  while (st == ERROR_SUCCESS) {
    data->resize(size);
    st = RegQueryValueExW(key, name.c_str(), nullptr, type, data->data(), &size);
    if (st != ERROR_MORE_DATA) break;
    st = ERROR_SUCCESS;
  }
  if (st == ERROR_SUCCESS) data->resize(size);
  return st;
}

std::vector<std::string> SubKeys(HKEY key) {
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    char16_t buf[256];
    DWORD chars = 256;
    if (RegEnumKeyExW(key, i, buf, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      break;
    }
    names.push_back(core::Utf16ToUtf8(std::u16string_view(buf, chars)));
  }
  return names;
}

// Prints one key as reg.exe does: its name and values (when it has any), then its sub-keys;
// with `recurse`, each sub-key in turn in full.
LSTATUS QueryKey(const KeyName& name, bool recurse) {
  Key key;
  LSTATUS st = Open(name, KEY_READ, &key);
  if (st != ERROR_SUCCESS) return st;
  bool header = false;
  for (DWORD i = 0;; ++i) {
    char16_t vname[16384];
    DWORD chars = 16384, type = 0, size = 0;
    st = RegEnumValueW(key.h, i, vname, &chars, nullptr, &type, nullptr, &size);
    if (st != ERROR_SUCCESS) break;
    std::u16string wname(vname, chars);
    std::vector<BYTE> data;
    if (ReadValue(key.h, wname, &type, &data) != ERROR_SUCCESS) continue;
    if (!header) {
      std::printf("%s\n", name.shown.c_str());
      header = true;
    }
    PrintValue(core::Utf16ToUtf8(wname), type, data);
  }
  if (header) std::printf("\n");
  for (const auto& sub : SubKeys(key.h)) {
    KeyName child = name;
    child.path = name.path.empty() ? sub : name.path + "\\" + sub;
    child.shown = name.shown + "\\" + sub;
    if (recurse) {
      if (!header) std::printf("%s\n", name.shown.c_str());
      header = true;
      std::printf("\n");
      QueryKey(child, true);
    } else {
      std::printf("%s\n", child.shown.c_str());
    }
  }
  return ERROR_SUCCESS;
}

int Query(const Args& args) {
  KeyName name;
  if (args.empty() || !ParseKey(args[0], &name)) return Syntax("QUERY");
  std::optional<std::string> value;
  bool recurse = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (IsOption(args[i], "/v") && i + 1 < args.size() && !value) {
      value = args[++i];
    } else if (IsOption(args[i], "/ve") && !value) {
      value = "";
    } else if (IsOption(args[i], "/s")) {
      recurse = true;
    } else {
      return Syntax("QUERY");
    }
  }
  if (!value) {
    Key key;
    LSTATUS st = Open(name, KEY_READ, &key);
    if (st != ERROR_SUCCESS) return Failure(st);
    std::printf("\n");
    st = QueryKey(name, recurse);
    return st == ERROR_SUCCESS ? 0 : Failure(st);
  }
  Key key;
  LSTATUS st = Open(name, KEY_QUERY_VALUE, &key);
  if (st != ERROR_SUCCESS) return Failure(st);
  DWORD type = 0;
  std::vector<BYTE> data;
  st = ReadValue(key.h, core::Utf8ToUtf16(*value), &type, &data);
  if (st == ERROR_FILE_NOT_FOUND && value->empty()) {
    std::printf("\n%s\n    (Default)    REG_SZ    (value not set)\n\n", name.shown.c_str());
    return 0;
  }
  if (st != ERROR_SUCCESS) return Failure(st);
  std::printf("\n%s\n", name.shown.c_str());
  PrintValue(*value, type, data);
  std::printf("\n");
  return 0;
}

int Add(const Args& args) {
  KeyName name;
  if (args.empty() || !ParseKey(args[0], &name) || name.path.empty()) return Syntax("ADD");
  std::optional<std::string> value, type_name, data, separator;
  bool force = false;
  for (size_t i = 1; i < args.size(); ++i) {
    bool more = i + 1 < args.size();
    if (IsOption(args[i], "/v") && more && !value) {
      value = args[++i];
    } else if (IsOption(args[i], "/ve") && !value) {
      value = "";
    } else if (IsOption(args[i], "/t") && more && !type_name) {
      type_name = args[++i];
    } else if (IsOption(args[i], "/d") && more && !data) {
      data = args[++i];
    } else if (IsOption(args[i], "/s") && more && !separator) {
      separator = args[++i];
    } else if (IsOption(args[i], "/f")) {
      force = true;
    } else {
      return Syntax("ADD");
    }
  }
  Key key;
  std::u16string path = core::Utf8ToUtf16(name.path);
  DWORD disposition = 0;
  REGSAM access = value ? KEY_SET_VALUE | KEY_QUERY_VALUE : KEY_READ;
  LSTATUS st = RegCreateKeyExW(name.root, path.c_str(), 0, nullptr, 0, access, nullptr, &key.h,
                               &disposition);
  if (st != ERROR_SUCCESS) return Failure(st);
  if (value) {
    auto typed = registry::ParseValueData(type_name.value_or("REG_SZ"), data.value_or(""),
                                          separator.value_or("\\0"));
    if (!typed.ok()) {
      std::fprintf(stderr, "ERROR: %s\n", typed.error().text().c_str());
      return 1;
    }
    std::u16string wname = core::Utf8ToUtf16(*value);
    DWORD existing = 0;
    if (!force && RegQueryValueExW(key.h, wname.c_str(), nullptr, &existing, nullptr, nullptr) ==
                      ERROR_SUCCESS) {
      if (!Confirm(core::Format("Value %s exists, overwrite(Yes/No)?",
                                value->empty() ? std::string("(Default)") : *value))) {
        std::printf("The operation was canceled by the user.\n");
        return 1;
      }
    }
    st = RegSetValueExW(key.h, wname.c_str(), 0, typed->type, typed->data.data(),
                        static_cast<DWORD>(typed->data.size()));
    if (st != ERROR_SUCCESS) return Failure(st);
  }
  std::printf("The operation completed successfully.\n");
  return 0;
}

int Delete(const Args& args) {
  KeyName name;
  if (args.empty() || !ParseKey(args[0], &name) || name.path.empty()) return Syntax("DELETE");
  std::optional<std::string> value;
  bool all_values = false, force = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (IsOption(args[i], "/v") && i + 1 < args.size() && !value && !all_values) {
      value = args[++i];
    } else if (IsOption(args[i], "/ve") && !value && !all_values) {
      value = "";
    } else if (IsOption(args[i], "/va") && !value) {
      all_values = true;
    } else if (IsOption(args[i], "/f")) {
      force = true;
    } else {
      return Syntax("DELETE");
    }
  }
  LSTATUS st;
  if (value || all_values) {
    Key key;
    st = Open(name, KEY_SET_VALUE | KEY_QUERY_VALUE, &key);
    if (st != ERROR_SUCCESS) return Failure(st);
    std::string question =
        all_values
            ? "Delete all values under the registry key " + name.shown + " (Yes/No)?"
            : "Delete the registry value " + (value->empty() ? "(Default)" : *value) + " (Yes/No)?";
    if (!force && !Confirm(question)) {
      std::printf("The operation was canceled by the user.\n");
      return 1;
    }
    if (all_values) {
      std::vector<std::u16string> names;
      for (DWORD i = 0;; ++i) {
        char16_t vname[16384];
        DWORD chars = 16384;
        if (RegEnumValueW(key.h, i, vname, &chars, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
          break;
        }
        names.emplace_back(vname, chars);
      }
      st = ERROR_SUCCESS;
      for (const auto& n : names) {
        st = RegDeleteValueW(key.h, n.c_str());
        if (st != ERROR_SUCCESS) break;
      }
    } else {
      st = RegDeleteValueW(key.h, core::Utf8ToUtf16(*value).c_str());
    }
  } else {
    Key key;
    st = Open(name, KEY_READ, &key);
    if (st != ERROR_SUCCESS) return Failure(st);
    if (!force && !Confirm("Permanently delete the registry key " + name.shown + " (Yes/No)?")) {
      std::printf("The operation was canceled by the user.\n");
      return 1;
    }
    st = RegDeleteTreeW(name.root, core::Utf8ToUtf16(name.path).c_str());
  }
  if (st != ERROR_SUCCESS) return Failure(st);
  std::printf("The operation completed successfully.\n");
  return 0;
}

}  // namespace

int RegCommand(const Args& args) {
  if (args.empty()) {
    std::fprintf(stderr,
                 "usage: winsim reg query KEY [/v NAME | /ve] [/s]\n"
                 "       winsim reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEP] [/d DATA] [/f]\n"
                 "       winsim reg delete KEY [/v NAME | /ve | /va] [/f]\n");
    return 1;
  }
  Args rest(args.begin() + 1, args.end());
  std::string op = args[0];
  for (auto& c : op) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (op == "query") return Query(rest);
  if (op == "add") return Add(rest);
  if (op == "delete") return Delete(rest);
  std::fprintf(stderr, "ERROR: Invalid syntax.\nType \"REG /?\" for usage.\n");
  return 1;
}

}  // namespace winsim::tool
