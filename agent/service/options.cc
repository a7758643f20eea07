#include "agent/service/options.h"

#include "core/format.h"

namespace agent::service {
namespace {

struct KnownOption {
  const char* name;
  bool is_text;
  const char* help;
};

constexpr KnownOption kOptions[] = {
    {"version", false, "get version information"},
    {"operation", true, "Operation (optional): ['start', 'stop', 'install', 'uninstall']"},
    {"username", true, "Service Account Username to use (if installing)"},
    {"password", true, "Service Account Password to use (if installing)"},
};

std::optional<bool> ParseBool(std::string_view text) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

}  // namespace

std::string OptionList() {
  std::string out = "Usage: ostrel [options]\n";
  for (const KnownOption& o : kOptions) {
    std::string left = std::string("  -") + o.name + (o.is_text ? " value" : "");
    if (left.size() < 24) left.resize(24, ' ');
    out += left + o.help + "\n";
  }
  return out;
}

core::Result<Options> ParseOptions(const std::vector<std::string>& args, ParseFailure* failure) {
  Options options;
  auto fail = [&](std::string complaint) -> core::Error {
    failure->complaint = complaint;
    return core::Error(complaint.empty() ? "help requested" : complaint);
  };
  size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // the first argument that is no option
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) {
      ++i;  // "--" ends the options
      break;
    }
    std::string_view body = arg.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return fail(core::Format("bad flag syntax: %s", arg));
    }
    std::string_view name = body;
    std::optional<std::string> value;
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = std::string(body.substr(eq + 1));
    }
    if (name == "h" || name == "help") return fail("");
    const KnownOption* option = nullptr;
    for (const KnownOption& o : kOptions) {
      if (name == o.name) option = &o;
    }
    if (option == nullptr) return fail(core::Format("flag provided but not defined: -%s", name));
    if (!option->is_text) {
      bool on = true;
      if (value) {
        auto parsed = ParseBool(*value);
        if (!parsed) {
          return fail(core::Format("invalid boolean value %q for -%s: parse error", *value, name));
        }
        on = *parsed;
      }
      options.version = on;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return fail(core::Format("flag needs an argument: -%s", name));
      value = args[++i];
    }
    if (name == "operation") {
      options.operation = *value;
    } else if (name == "username") {
      options.username = *value;
    } else {
      options.password = *value;
    }
  }
  options.rest.assign(args.begin() + static_cast<ptrdiff_t>(i), args.end());
  return options;
}

}  // namespace agent::service
