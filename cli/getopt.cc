#include "cli/getopt.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>

#include "core/format.h"

namespace cli {
namespace {

std::atomic<int> g_display_width{80};
std::atomic<int> g_help_column{20};

class BoolValue : public Value {
 public:
  explicit BoolValue(bool* target) : target_(target) {}
  core::Status Set(std::string_view text, const Option& option) override {
    // A bare use carries no text; "--name=false" may switch the option off again.
    if (text.empty() || text == "1" || text == "t" || text == "T" || text == "true" ||
        text == "TRUE" || text == "True") {
      *target_ = true;
    } else if (text == "0" || text == "f" || text == "F" || text == "false" || text == "FALSE" ||
               text == "False") {
      *target_ = false;
    } else {
      return core::Errorf("invalid value %q for %s: not true or false", text, option.Name());
    }
    return core::Ok();
  }
  std::string String() const override { return *target_ ? "true" : "false"; }
  bool IsFlag() const override { return true; }

 private:
  bool* target_;
};

class StringValue : public Value {
 public:
  explicit StringValue(std::string* target) : target_(target) {}
  core::Status Set(std::string_view text, const Option&) override {
    *target_ = std::string(text);
    return core::Ok();
  }
  std::string String() const override { return *target_; }

 private:
  std::string* target_;
};

class Uint32Value : public Value {
 public:
  explicit Uint32Value(uint32_t* target) : target_(target) {}
  core::Status Set(std::string_view text, const Option& option) override {
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
      return core::Errorf("invalid value %q for %s: not a whole number from 0 to 4294967295", text,
                          option.Name());
    }
    *target_ = v;
    return core::Ok();
  }
  std::string String() const override { return std::to_string(*target_); }

 private:
  uint32_t* target_;
};

class EnumValue : public Value {
 public:
  EnumValue(std::string* target, std::vector<std::string> choices)
      : target_(target), choices_(std::move(choices)) {}
  core::Status Set(std::string_view text, const Option& option) override {
    if (std::find(choices_.begin(), choices_.end(), text) == choices_.end()) {
      std::string list;
      for (const auto& c : choices_) list += (list.empty() ? "" : ", ") + c;
      return core::Errorf("invalid value %q for %s: must be one of %s", text, option.Name(), list);
    }
    *target_ = std::string(text);
    return core::Ok();
  }
  std::string String() const override { return *target_; }

 private:
  std::string* target_;
  std::vector<std::string> choices_;
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string SortKey(const Option& o) {
  if (o.letter() != 0) return std::string(1, o.letter()) + o.long_name();
  if (o.long_name().empty()) return "";
  return o.long_name().substr(0, 1) + o.long_name();
}

std::string_view Trim(std::string_view s) {
  const char* blanks = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

}  // namespace

void SetDisplayWidth(int width) { g_display_width = width; }
void SetHelpColumn(int column) { g_help_column = column; }

std::string Option::Name() const {
  if (!long_name_.empty()) return "--" + long_name_;
  return std::string("-") + letter_;
}

std::string Option::UsageName() const {
  std::string name;
  if (letter_ != 0 && !long_name_.empty()) {
    name = std::string("-") + letter_ + ", --" + long_name_;
  } else if (letter_ != 0) {
    name = std::string("-") + letter_;
  } else {
    name = "    --" + long_name_;
  }
  if (!is_flag()) {
    const std::string& arg = arg_name_.empty() ? std::string("value") : arg_name_;
    if (optional_value_) {
      name += "[=" + arg + "]";
    } else if (!long_name_.empty()) {
      name += "=" + arg;
    } else {
      name += " " + arg;
    }
  }
  return name;
}

std::vector<std::string> WrapHelp(std::string_view help, size_t width) {
  std::vector<std::string> lines;
  std::string_view text = Trim(help);
  if (text.empty()) return lines;
  if (text.find('\n') != std::string_view::npos) {
    size_t start = 0;
    for (;;) {
      size_t nl = text.find('\n', start);
      lines.emplace_back(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    return lines;
  }
  while (text.size() > width) {
    size_t cut = text.rfind(' ', width);
    if (cut == std::string_view::npos || cut == 0) {
      // A word longer than the column stands whole on a line of its own.
      cut = text.find(' ');
      if (cut == std::string_view::npos) break;
    }
    lines.emplace_back(text.substr(0, cut));
    text = text.substr(cut + 1);
  }
  if (!text.empty()) lines.emplace_back(text);
  return lines;
}

Option& OptionSet::AddOption(std::unique_ptr<Value> value, std::string long_name, char letter,
                             std::string help, std::string arg_name, bool optional_value) {
  auto option = std::make_unique<Option>();
  option->letter_ = letter;
  option->long_name_ = std::move(long_name);
  option->help_ = std::move(help);
  option->arg_name_ = std::move(arg_name);
  option->optional_value_ = optional_value && !value->IsFlag();
  option->value_ = std::move(value);
  options_.push_back(std::move(option));
  return *options_.back();
}

bool* OptionSet::BoolLong(std::string long_name, char letter, std::string help) {
  auto* target = new bool(false);
  owned_bools_.emplace_back(target);
  AddOption(std::make_unique<BoolValue>(target), std::move(long_name), letter, std::move(help), "");
  return target;
}

std::string* OptionSet::StringLong(std::string long_name, char letter, std::string def,
                                   std::string help, std::string arg_name) {
  auto* target = new std::string(std::move(def));
  owned_strings_.emplace_back(target);
  AddOption(std::make_unique<StringValue>(target), std::move(long_name), letter, std::move(help),
            std::move(arg_name));
  return target;
}

uint32_t* OptionSet::Uint32Long(std::string long_name, char letter, uint32_t def, std::string help,
                                std::string arg_name) {
  auto* target = new uint32_t(def);
  owned_uints_.emplace_back(target);
  AddOption(std::make_unique<Uint32Value>(target), std::move(long_name), letter, std::move(help),
            std::move(arg_name));
  return target;
}

std::string* OptionSet::EnumLong(std::string long_name, char letter,
                                 std::vector<std::string> choices, std::string def,
                                 std::string help, std::string arg_name) {
  auto* target = new std::string(std::move(def));
  owned_strings_.emplace_back(target);
  AddOption(std::make_unique<EnumValue>(target, std::move(choices)), std::move(long_name), letter,
            std::move(help), std::move(arg_name));
  return target;
}

Option* OptionSet::Find(std::string_view long_name) {
  for (auto& o : options_) {
    if (!o->long_name_.empty() && o->long_name_ == long_name) return o.get();
  }
  return nullptr;
}

Option* OptionSet::Find(char letter) {
  for (auto& o : options_) {
    if (o->letter_ != 0 && o->letter_ == letter) return o.get();
  }
  return nullptr;
}

const Option* OptionSet::Lookup(std::string_view long_name) const {
  return const_cast<OptionSet*>(this)->Find(long_name);
}
const Option* OptionSet::Lookup(char letter) const {
  return const_cast<OptionSet*>(this)->Find(letter);
}
bool OptionSet::IsSet(std::string_view long_name) const {
  const Option* o = Lookup(long_name);
  return o != nullptr && o->seen();
}

core::Status OptionSet::Use(Option& option, std::string_view text) {
  ++option.count_;
  return option.value_->Set(text, option);
}

core::Status OptionSet::Parse(const std::vector<std::string>& args) {
  args_.clear();
  if (args.empty()) return core::Ok();
  program_ = args[0];
  size_t i = 1;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg[1] == '-') {
      std::string_view body = std::string_view(arg).substr(2);
      size_t eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      Option* option = Find(name);
      if (option == nullptr) return core::Errorf("unknown option: --%s", name);
      if (eq != std::string_view::npos) {
        RETURN_IF_ERROR(Use(*option, body.substr(eq + 1)));
      } else if (option->is_flag() || option->optional_value_) {
        RETURN_IF_ERROR(Use(*option, ""));
      } else {
        if (i + 1 >= args.size()) return core::Errorf("missing parameter for --%s", name);
        RETURN_IF_ERROR(Use(*option, args[++i]));
      }
      continue;
    }
    for (size_t j = 1; j < arg.size(); ++j) {
      Option* option = Find(arg[j]);
      if (option == nullptr) return core::Errorf("unknown option: -%c", arg[j]);
      if (option->is_flag()) {
        RETURN_IF_ERROR(Use(*option, ""));
        continue;
      }
      std::string_view rest = std::string_view(arg).substr(j + 1);
      if (!rest.empty() || option->optional_value_) {
        RETURN_IF_ERROR(Use(*option, rest));
      } else {
        if (i + 1 >= args.size()) return core::Errorf("missing parameter for -%c", arg[j]);
        RETURN_IF_ERROR(Use(*option, args[++i]));
      }
      break;
    }
  }
  args_.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
  return core::Ok();
}

std::string OptionSet::Usage() const {
  const size_t display_width = static_cast<size_t>(std::max(g_display_width.load(), 1));
  const size_t help_column = static_cast<size_t>(std::max(g_help_column.load(), 4));

  std::vector<const Option*> sorted;
  for (const auto& o : options_) sorted.push_back(o.get());
  std::stable_sort(sorted.begin(), sorted.end(), [](const Option* a, const Option* b) {
    std::string ka = SortKey(*a), kb = SortKey(*b);
    std::string la = Lower(ka), lb = Lower(kb);
    if (la != lb) return la < lb;
    return ka < kb;
  });

  std::string program = program_;
  if (size_t slash = program.rfind('/'); slash != std::string::npos) {
    program = program.substr(slash + 1);
  }
  std::string letters;
  std::vector<std::string> pieces;
  for (const Option* o : sorted) {
    if (o->is_flag() && o->letter() != 0) letters += o->letter();
  }
  if (!letters.empty()) pieces.push_back("-" + letters);
  for (const Option* o : sorted) {
    if (o->is_flag() && o->letter() == 0) pieces.push_back("--" + o->long_name());
  }
  for (const Option* o : sorted) {
    if (o->is_flag()) continue;
    std::string piece = o->letter() != 0 ? std::string("-") + o->letter() : "--" + o->long_name();
    piece += " " + (o->arg_name().empty() ? std::string("value") : o->arg_name());
    pieces.push_back(piece);
  }

  std::string out = "Usage: " + program;
  if (!pieces.empty()) {
    out += " [";
    for (size_t k = 0; k < pieces.size(); ++k) out += (k == 0 ? "" : "] [") + pieces[k];
    out += "]";
  }
  if (!parameters_.empty()) out += " " + parameters_;
  out += "\n";

  const size_t name_limit = help_column - 3;
  size_t column = 4;
  for (const Option* o : sorted) {
    size_t len = o->UsageName().size();
    if (len <= name_limit) column = std::max(column, len);
  }
  const size_t help_width = display_width > help_column ? display_width - help_column : 1;
  const std::string indent = " " + std::string(column, ' ') + "  ";
  for (const Option* o : sorted) {
    std::string name = o->UsageName();
    std::vector<std::string> help = WrapHelp(o->help(), help_width);
    if (help.empty()) {
      if (o->letter() != 0 && !o->long_name().empty()) out += " " + name + "\n";
      continue;
    }
    size_t first = 0;
    if (name.size() > name_limit) {
      out += " " + name + "\n";
    } else {
      out += " " + name + std::string(column - name.size(), ' ') + "  " + help[0] + "\n";
      first = 1;
    }
    for (size_t k = first; k < help.size(); ++k) out += indent + help[k] + "\n";
  }
  return out;
}

}  // namespace cli
