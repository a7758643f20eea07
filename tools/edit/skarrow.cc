#include "tools/edit/skarrow.h"

#include <algorithm>

#include "cli/cli.h"
#include "cli/io/io.h"
#include "errors/errors.h"
#include "platform/common/redact.h"
#include "platform/logging/base/base.h"
#include "platform/logging/logging.h"
#include "settings/parameters.h"

namespace edit {
namespace {

constexpr char kProgram[] = "skarrow";

void logError(bool quiet, const std::string& text) {
  if (quiet) {
    logging::Errorf("%s", text);
  } else {
    io::USER_ERROR("%s", text);
  }
}

// The error the tool ends on after a refused operation: the table's "not a setting" is the
// tool's ERR_SETTINGS_ONLY, everything else passes unchanged.
core::Error Mapped(const core::Error& err) {
  if (err.Is(settings::ErrParameterNotSetting)) return errors::ERR_SETTINGS_ONLY.AsError();
  return err;
}

core::Status setParam(const CSetProp& prop) {
  if (!cli::UserIsPrivileged()) {
    logError(prop.quiet, "Error: You must be privileged user to change configuration setting.");
    return errors::ERR_ROOT_PRIV.AsError();
  }
  std::optional<settings::Parameter> param = settings::GetParameter(prop.key);
  if (!param) {
    logError(prop.quiet, errors::ERR_UNKNOWN_PARAM.Error());
    return errors::ERR_UNKNOWN_PARAM.AsError();
  }
  core::Result<std::string> extra = param->SetValue(prop.key, prop.newValue);
  if (!extra.ok()) {
    core::Error err = Mapped(extra.error());
    logError(prop.quiet, err.text());
    return err;
  }
  if (!prop.quiet) io::USER_INFO("Parameter successfully updated. %s", *extra);
  if (!extra->empty()) return errors::ERR_SUCCESS_WITH_WARNING.AsError();
  return core::Ok();
}

core::Status resetParam(const CSetProp& prop) {
  if (!cli::UserIsPrivileged()) {
    logError(prop.quiet, "Error: You must be privileged user to change configuration setting.");
    return errors::ERR_ROOT_PRIV.AsError();
  }
  std::optional<settings::Parameter> param = settings::GetParameter(prop.key);
  if (!param) {
    logError(prop.quiet, errors::ERR_UNKNOWN_PARAM.Error());
    return errors::ERR_UNKNOWN_PARAM.AsError();
  }
  core::Result<std::string> extra = param->Delete(prop.key);
  if (!extra.ok()) {
    core::Error err = Mapped(extra.error());
    logError(prop.quiet, err.text());
    return err;
  }
  if (!prop.quiet) io::USER_INFO("Parameter successfully reset to default. %s", *extra);
  return core::Ok();
}

core::Status getParam(const CSetProp& prop) {
  std::optional<settings::Parameter> param = settings::GetParameter(prop.key);
  if (!param) {
    logError(prop.quiet, errors::ERR_UNKNOWN_PARAM.Error());
    return errors::ERR_UNKNOWN_PARAM.AsError();
  }
  core::Result<std::string> display = param->GetDisplayResult(prop.key);
  if (!display.ok()) {
    core::Error err = Mapped(display.error());
    logError(prop.quiet, err.text());
    return err;
  }
  // Shown as it is (a script may read it), logged with any URL's password and query values
  // masked: "ProxyURL" may hold "http://user:password@proxy".
  io::PrintUnloggedToErr(*display + "\n");
  logging::Infof("%s", common::RedactUrls(*display));
  return core::Ok();
}

core::Status list() {
  std::vector<std::string> keys = {"ServiceURI"};
  std::sort(keys.begin(), keys.end());
  for (const std::string& key : keys) {
    std::optional<settings::Parameter> param = settings::GetParameter(key);
    if (!param) continue;
    core::Result<std::string> display = param->GetDisplayResult(key);
    if (!display.ok()) continue;
    // A listing is a result, not a message: standard output, and not logged.
    io::PrintUnlogged(core::Format("%s: %v\n", key, *display));
  }
  return core::Ok();
}

core::Status execute(const CSetProp& prop, bool set_given, bool get_given, bool reset_given) {
  if (set_given) return setParam(prop);
  if (get_given) return getParam(prop);
  if (reset_given) return resetParam(prop);
  if (prop.list) return list();
  logError(prop.quiet, "Internal implementation error.");
  return errors::ERR_OTHERS.AsError();
}

bool BadStart(const std::string& value) { return !value.empty() && value[0] == '-'; }

}  // namespace

std::optional<std::string> CSetProp::verify(bool set_given, bool get_given, bool reset_given) {
  int count = 0;
  if (set_given) {
    size_t colon = set.find(':');
    if (colon == std::string::npos || BadStart(set)) {
      return "Parameter to set must be specified as <key>:<value>.";
    }
    key = set.substr(0, colon);
    newValue = set.substr(colon + 1);
    ++count;
  }
  if (get_given) {
    if (BadStart(get) || get.find(':') != std::string::npos) {
      return "Parameter to get must be specified as <key>.";
    }
    key = get;
    ++count;
  }
  if (reset_given) {
    if (BadStart(reset) || reset.find(':') != std::string::npos) {
      return "Parameter to reset must be specified as <key>.";
    }
    key = reset;
    ++count;
  }
  if (list) ++count;
  if (count == 0) return "You must specify one of get/set/reset/list operation.";
  if (count > 1) return "You can only specify one of get/set/reset/list operation.";
  return std::nullopt;
}

core::Status run(const std::vector<std::string>& args) {
  auto set = cli::NewGetOptSet(kProgram, nullptr, nullptr, {});
  bool* quiet = set->BoolLong("quiet", 'q', "do not display any information.");
  std::string* set_value = set->StringLong("set", 's', "", "set parameter value.", "<key>:<value>");
  std::string* reset_value =
      set->StringLong("reset", 'r', "", "reset parameter value to default.", "<key>");
  std::string* get_value = set->StringLong("get", 'g', "", "get parameter value.", "<key>");
  bool* list_value = set->BoolLong("list", 'l', "list parameters that are explicitly set.");
  core::Result<bool> done = set->AddDefaultOptsAndParseArgs(args);
  if (!done.ok()) return errors::ERR_USAGES.AsError();
  if (*done) return core::Ok();

  // Logging starts once the options are read: parsing logs nothing, and a run that only
  // prints its help or version then touches neither the registry nor the log folder.
  base::Init(kProgram);
  struct Shutdown {
    ~Shutdown() { base::Exit(); }
  } shutdown;

  CSetProp prop;
  prop.quiet = *quiet;
  prop.set = *set_value;
  prop.get = *get_value;
  prop.reset = *reset_value;
  prop.list = *list_value;
  const bool set_given = set->IsSet("set");
  const bool get_given = set->IsSet("get");
  const bool reset_given = set->IsSet("reset");
  if (std::optional<std::string> message = prop.verify(set_given, get_given, reset_given)) {
    io::USER_INFO("%s", *message);
    io::internal::Put(io::Err(), set->Usage());
    return errors::ERR_USAGES.AsError();
  }
  return execute(prop, set_given, get_given, reset_given);
}

}  // namespace edit
