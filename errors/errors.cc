#include "errors/errors.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "core/format.h"
#include "platform/config/config.h"

namespace errors {
namespace {

constexpr int kNamespaces = 11;

struct Entry {
  std::string text;
  core::Error identity;
};

struct Table {
  std::shared_mutex mu;
  // namespace -> code -> entry; all eleven namespaces are present.
  std::map<int, std::map<int, Entry>> codes;
};

void Put(Table& t, int ns, int code, std::string text) {
  auto& inner = t.codes[ns];
  auto it = inner.find(code);
  if (it != inner.end()) {
    it->second.text = std::move(text);
  } else {
    inner.emplace(code, Entry{text, core::Error::Sentinel(text)});
  }
}

Table& Build() {
  auto* t = new Table;
  for (int ns = 0; ns < kNamespaces; ++ns) t->codes[ns];
  const std::string& phrase = config::MARVALEN_IDENTITY_PLATFORM();
  // Texts with "%s" are filled once, here, with the product phrase.
  auto filled = [&](const char* text) { return core::Format(text, phrase); };
  struct Row {
    int ns, code;
    const char* text;
    bool fill;
  };
  static const Row kRows[] = {
      {0, 0, "Success", false},
      {0, 6, "Other miscellaneous errors", false},
      {0, 7, "Usage error", false},
      {0, 8, "Operation/command aborted by user", false},
      {0, 9, "Root privilege is required for the operation", false},
      {0, 10, "Machine is not enrolled in %s", true},
      {0, 11, "Machine has enrolled in %s", true},
      {0, 13, "hollin is not running/not available", false},
      {0, 15, "Failed to start hollin", false},
      {0, 27, "Permission denied", false},
      {0, 30, "Invalid credentials", false},
      {0, 40, "Open file failed", false},
      {0, 51, "Attempts to run a CLI command fail due to the feature is not enabled", false},
      {0, 64, "Success with warning", false},
      {0, 80, "Failed to connect to %s", true},
      {0, 81, "Failed to get one-time password from %s", true},
      {0, 82, "Invalid Kerberos credentials", false},
      {0, 83, "Failed to get user input from interactive prompt", false},
      {0, 84, "Failed to get password", false},
      {0, 85, "Failed to write file", false},
      {0, 86, "Invalid certificate credentials", false},
      {0, 87, "Not compatible with the %s", true},
      {0, 88, "Another instance of agent is already running", false},
      {0, 110, "Connection timed out", false},
      {0, 111,
       "Please specify target in which the account belongs to in format <target name>/<account "
       "name>",
       false},
      {1, 156, "Failed to enroll in %s", true},
      {1, 157, "Invalid resource policy", false},
      {1, 158, "Failed to enable features", false},
      {1, 159, "Failed to run postenroll hook", false},
      {1, 160, "Failed to clean up data directory", false},
      {1, 161, "Invalid resource setting", false},
      {2, 156, "Failed to clean up data directory", false},
      {2, 157, "Failed to restore configuration files", false},
      {2, 158, "Failed to disable features", false},
      {2, 159, "Failed to unenroll in %s", true},
      {3, 156, "Failed to create support file", false},
      {4, 156, "Approver not found on %s", true},
      {5, 156, "ostrel has not been shut down", false},
      {6, 156, "Error in reloading configuration", false},
      {7, 157, "Failed to flush hollin cache", false},
      {8, 156, "No machine certificate in system", false},
      {8, 157, "Error in getting machine certificate", false},
      {8, 158, "Bad machine certificate", false},
      {8, 159, "Unsupported machine certificate version", false},
      {8, 160, "Missing configuration information for communication with backend.", false},
      {8, 161, "Already using OAuth", false},
      {8, 162, "Compatible agent software is not installed.", false},
      {8, 163, "Backend version is not compatible.", false},
      {9, 156, "Unknown parameter.", false},
      {9, 157, "Parameter cannot be modified.", false},
      {9, 158, "Parameter must be an integer.", false},
      {9, 159, "Parameter must be specified as a time duration.", false},
      {9, 160, "Parameter must be boolean.", false},
      {9, 161, "Parameter is for Marvalen internal use only.", false},
      {9, 162, "Parameter must be implemented as a setting.", false},
      {10, 156, "Cannot rotate log files.", false},
      {10, 157, "Cannot run restorecon to set SELinux context.", false},
  };
  for (const Row& r : kRows) Put(*t, r.ns, r.code, r.fill ? filled(r.text) : r.text);
  return *t;
}

Table& TheTable() {
  static Table& table = Build();
  return table;
}

// The entry of (ns, code), made with an empty text when the table has none, so that every
// pair has one identity.
core::Error IdentityOf(int ns, int code) {
  Table& t = TheTable();
  {
    std::shared_lock lock(t.mu);
    auto outer = t.codes.find(ns);
    if (outer != t.codes.end()) {
      auto it = outer->second.find(code);
      if (it != outer->second.end()) return it->second.identity;
    }
  }
  std::unique_lock lock(t.mu);
  auto& inner = t.codes[ns];
  auto it = inner.find(code);
  if (it == inner.end()) it = inner.emplace(code, Entry{"", core::Error::Sentinel("")}).first;
  return it->second.identity;
}

}  // namespace

std::string TableText(int ns, int code) {
  Table& t = TheTable();
  std::shared_lock lock(t.mu);
  auto outer = t.codes.find(ns);
  if (outer == t.codes.end()) return "";
  auto it = outer->second.find(code);
  return it == outer->second.end() ? "" : it->second.text;
}

std::string CLIErrorType::Error() const {
  std::string text = TableText(namespace_, errno_);
  if (message_.empty()) return text;
  return core::Format("%s: %s", text, message_);
}

CLIErrorType CLIErrorType::WithMessage(std::string message) const {
  CLIErrorType copy = *this;
  copy.message_ = std::move(message);
  return copy;
}

core::Error CLIErrorType::AsError() const {
  return IdentityOf(namespace_, errno_)
      .WithText(Error())
      .WithCli(core::CliCode{errno_, std::to_string(namespace_)});
}

CLIErrorType newCLIErrorEx(int ns, int code, std::string text) {
  Table& t = TheTable();
  std::unique_lock lock(t.mu);
  Put(t, ns, code, std::move(text));
  return CLIErrorType(ns, code);
}

CLIErrorType newCLIError(int code, std::string text) {
  return newCLIErrorEx(0, code, std::move(text));
}

bool Is(const core::Error& err, const CLIErrorType& target) {
  return err.Is(IdentityOf(target.Namespace(), target.Errno()));
}

std::optional<CLIErrorType> AsCLIError(const core::Error& err) {
  for (const core::Error* e = &err; e != nullptr; e = e->cause()) {
    if (!e->cli()) continue;
    int ns = 0;
    try {
      ns = std::stoi(e->cli()->ns);
    } catch (...) {
      continue;
    }
    CLIErrorType found(ns, e->cli()->number);
    // The message is what the text carries beyond the table's text and ": ".
    std::string base = TableText(ns, e->cli()->number);
    const std::string& text = e->text();
    if (text.size() > base.size() + 2 && text.compare(0, base.size(), base) == 0 &&
        text.compare(base.size(), 2, ": ") == 0) {
      found = found.WithMessage(text.substr(base.size() + 2));
    }
    return found;
  }
  return std::nullopt;
}

std::string FormatValue(const CLIErrorType& e) { return e.Error(); }

std::pair<std::vector<Warning>, bool> GenerateWarnings(const std::vector<std::string>& messages,
                                                       const std::vector<std::string>& details) {
  const bool differ = messages.size() != details.size();
  std::vector<Warning> out;
  out.reserve(messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    out.push_back(Warning{messages[i], differ ? "N/A" : details[i]});
  }
  return {std::move(out), differ};
}

}  // namespace errors
