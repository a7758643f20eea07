// The tools' command-line framework: an option set with the two options every tool has and a
// check of its positional parameters, a comma-separated list option, the one exit routine and
// the two pre-checks (enrolled, elevated administrator).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/getopt.h"
#include "core/result.h"

namespace cli {

// A tool's option set. Every operation of the option set is available on it.
class SetWrapper : public OptionSet {
 public:
  // Null streams mean the process's standard error and standard output.
  SetWrapper(std::string programName, std::ostream* stdErr, std::ostream* stdOut,
             std::vector<std::string> expectedPositionalParams);

  // Adds --version/-v and --help/-h and parses `args` (the whole command line). True when
  // the tool is done (help or version printed); an error after writing it and the usage to
  // the error stream.
  core::Result<bool> AddDefaultOptsAndParseArgs(const std::vector<std::string>& args);

  // A list option: each use's argument is one CSV record whose fields are appended; the first
  // use replaces what the list held. `letter` '\0' for none.
  std::vector<std::string>& QuotableListLong(std::string long_name, char letter,
                                             std::string help = "", std::string arg_name = "");

  core::Status checkArgCount();

  std::ostream& err() const { return *stdErr_; }
  std::ostream& out() const { return *stdOut_; }

 private:
  std::vector<std::string> expectedPositionalParams_;
  std::string programName_;
  std::ostream* stdErr_;
  std::ostream* stdOut_;
  std::vector<std::unique_ptr<std::vector<std::string>>> lists_;
};

std::unique_ptr<SetWrapper> NewGetOptSet(std::string programName, std::ostream* stdErr,
                                         std::ostream* stdOut,
                                         std::vector<std::string> expectedPositionalParams);

// The value of a list option.
class quotableList : public Value {
 public:
  explicit quotableList(std::vector<std::string>* list) : list_(list) {}
  core::Status Set(std::string_view text, const Option& option) override;
  std::string String() const override;

 private:
  std::vector<std::string>* list_;
};

// The exit status for a tool that ends on `err`: 0 for none, the code of a coded error, 6 for
// any other.
int ExitCode(const std::optional<core::Error>& err);
int ExitCode(const core::Status& status);

// Ends the process with ExitCode(err). Standard output, standard error and the log are
// flushed first, so a tool's last line is never lost; nothing else of the caller runs.
[[noreturn]] void Exit(const std::optional<core::Error>& err);
[[noreturn]] void Exit(const core::Status& status);

// Whether the computer is enrolled: "ServiceURI" is set and not empty. Never fails.
bool IsJoined();

struct User {
  std::string Username;
  std::string Uid;
};
using CurrentUserFunc = std::function<core::Result<User>()>;

// Whether the caller is an elevated administrator. Never fails: false after a log line.
bool UserIsPrivileged(const CurrentUserFunc* override_func = nullptr);

}  // namespace cli
