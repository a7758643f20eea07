// The tools' command-line option parser: long options written "--name", one-letter options
// "-x", options before the positional parameters. Its usage text is what the user sees, so its
// layout is fixed here (see Usage()).
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace cli {

class Option;

// What an option's uses are passed to. Set may refuse a text; its error is the parse error.
class Value {
 public:
  virtual ~Value() = default;
  virtual core::Status Set(std::string_view text, const Option& option) = 0;
  virtual std::string String() const = 0;
  // A true/false option takes no argument (and may be grouped behind one dash).
  virtual bool IsFlag() const { return false; }
};

class Option {
 public:
  char letter() const { return letter_; }  // '\0' for none
  const std::string& long_name() const { return long_name_; }
  const std::string& help() const { return help_; }
  const std::string& arg_name() const { return arg_name_; }
  bool optional_value() const { return optional_value_; }
  bool is_flag() const { return value_->IsFlag(); }
  // How often the option was given so far (counting the use being passed to Set).
  int count() const { return count_; }
  bool seen() const { return count_ > 0; }
  // The name as the parser shows it: "--name", else "-x".
  std::string Name() const;

  // The usage-column name: "-x, --name=<arg>", "-x <arg>", "    --name".
  std::string UsageName() const;

 private:
  friend class OptionSet;
  char letter_ = 0;
  std::string long_name_;
  std::string help_;
  std::string arg_name_;
  bool optional_value_ = false;
  int count_ = 0;
  std::unique_ptr<Value> value_;
};

// Process-wide layout settings of the usage text.
void SetDisplayWidth(int width);
void SetHelpColumn(int column);

class OptionSet {
 public:
  OptionSet() = default;
  OptionSet(const OptionSet&) = delete;
  OptionSet& operator=(const OptionSet&) = delete;
  virtual ~OptionSet() = default;

  // Declares an option; `letter` '\0' for none, `long_name` empty for none. The returned
  // pointers stay valid for the set's life.
  bool* BoolLong(std::string long_name, char letter, std::string help = "");
  std::string* StringLong(std::string long_name, char letter, std::string def,
                          std::string help = "", std::string arg_name = "");
  uint32_t* Uint32Long(std::string long_name, char letter, uint32_t def, std::string help = "",
                       std::string arg_name = "");
  // A text limited to `choices`; any other value is a parse error.
  std::string* EnumLong(std::string long_name, char letter, std::vector<std::string> choices,
                        std::string def, std::string help = "", std::string arg_name = "");
  Option& AddOption(std::unique_ptr<Value> value, std::string long_name, char letter,
                    std::string help, std::string arg_name, bool optional_value = false);

  // Shown at the end of the usage line.
  void SetParameters(std::string text) { parameters_ = std::move(text); }
  // Program name for the usage line until Parse sees one.
  void SetProgram(std::string program) { program_ = std::move(program); }

  // `args[0]` is the program as started.
  core::Status Parse(const std::vector<std::string>& args);
  // The arguments left after the options.
  const std::vector<std::string>& Args() const { return args_; }

  const Option* Lookup(std::string_view long_name) const;
  const Option* Lookup(char letter) const;
  bool IsSet(std::string_view long_name) const;

  std::string Usage() const;
  void PrintUsage(std::ostream& out) const { out << Usage(); }

 private:
  Option* Find(std::string_view long_name);
  Option* Find(char letter);
  core::Status Use(Option& option, std::string_view text);

  std::vector<std::unique_ptr<Option>> options_;
  std::vector<std::unique_ptr<bool>> owned_bools_;
  std::vector<std::unique_ptr<std::string>> owned_strings_;
  std::vector<std::unique_ptr<uint32_t>> owned_uints_;
  std::string parameters_;
  std::string program_;
  std::vector<std::string> args_;
};

// Help text cut for the usage: trimmed, kept as its lines when it has line breaks, otherwise
// wrapped at the last blank within `width` (a longer word stands alone).
std::vector<std::string> WrapHelp(std::string_view help, size_t width);

}  // namespace cli
