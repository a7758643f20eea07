#include "tools/aapm/pellwick/pellwick.h"

#include <memory>

#include "cli/cli.h"
#include "cli/io/io.h"
#include "core/format.h"
#include "errors/errors.h"
#include "platform/common/secret.h"
#include "platform/config/config.h"
#include "platform/logging/base/base.h"
#include "platform/logging/logging.h"
#include "platform/win32.h"
#include "settings/store.h"
#include "tools/aapm/aapm/client/client.h"
#include "userprompt/userprompt.h"

namespace pellwick {
namespace {

constexpr char kProgram[] = "pellwick";

// Where the password is asked; the production prompt over the console.
userprompt::PromptInterface& prompt = userprompt::DEFAULT_PROMPT();
// Stays empty: the caller's own token decides.
const cli::CurrentUserFunc curUserFuncOverride;

// Overwrites a text that held a password before its memory goes back.
void Wipe(std::string& text) {
  if (!text.empty()) SecureZeroMemory(text.data(), text.size());
  text.clear();
}

void PrintUsage(const cli::SetWrapper& set) { io::internal::Put(io::Err(), set.Usage()); }

core::Result<std::optional<PellwickConfig>> parseArgs(const std::vector<std::string>& args) {
  auto set = cli::NewGetOptSet(kProgram, &io::Err(), &io::Out(), {"<account>"});
  std::string* approver =
      set->StringLong("approver", 'a', "", "set approver of the account when enabling workflow.",
                      "<name>|user:<name>|role:<name>");
  std::string* description =
      set->StringLong("description", 'd', "", "set account description.", "<description>");
  std::string* managed =
      set->StringLong("managed", 'm', "", "set account password to be managed.", "<true|false>");
  std::string* password = set->StringLong("password", 0, "", "set account password.", "<password>");
  bool* noPassword = set->BoolLong("nopassword", 'P',
                                   "do not require password input. This is used to update the "
                                   "account settings without updating the stored password.");
  std::vector<std::string>& permissions =
      set->QuotableListLong("permission", 'p', "set account permissions.",
                            "[user:|role:]<name>:<right>[,<right2>,...,<rightN>]");
  bool* stdIn =
      set->BoolLong("stdin", 0, "read user password from stdin instead of interactive prompt.");
  std::string* useProxy =
      set->StringLong("useproxy", 'x', "", "set account to use proxy account.", "<true|false>");
  bool* verbose = set->BoolLong("verbose", 'V', "print debug information for each operation.");
  std::string* workflow = set->StringLong(
      "workflow", 'w', "", "set whether account workflow is enabled.", "<enable|disable|default>");
  core::Result<bool> done = set->AddDefaultOptsAndParseArgs(args);
  if (!done.ok()) return errors::ERR_USAGES.AsError();
  if (*done) return std::optional<PellwickConfig>();

  PellwickConfig config;
  for (const std::string& text : permissions) {
    core::Result<kesmo::Permission> permission = kesmo::ParsePermissionOption(text);
    if (!permission.ok()) {
      io::USER_INFO("Error: Invalid input value for permission: [%s].", text);
      PrintUsage(*set);
      return errors::ERR_USAGES.AsError();
    }
    config.permissions.push_back(*permission);
  }
  config.accountName = set->Args()[0];
  config.approver = *approver;
  config.description = *description;
  config.managed = *managed;
  config.password = *password;
  config.noPassword = *noPassword;
  config.stdIn = *stdIn;
  config.useProxy = *useProxy;
  config.verbose = *verbose;
  config.workflow = *workflow;
  Wipe(*password);
  if (std::optional<std::string> message = verify(config)) {
    io::USER_INFO("%s", *message);
    PrintUsage(*set);
    return errors::ERR_USAGES.AsError();
  }
  return std::optional<PellwickConfig>(std::move(config));
}

core::Status preCheck() {
  if (!cli::UserIsPrivileged(&curUserFuncOverride)) {
    io::USER_ERROR("Error: You must run %s as root when using the -t, or -C options", kProgram);
    return errors::ERR_ROOT_PRIV.AsError();
  }
  if (!cli::IsJoined()) {
    io::USER_ERROR("Please run wirrend to enroll in %s before running this command.",
                   config::MARVALEN_IDENTITY_PLATFORM());
    return errors::ERR_NOT_CLOUD_JOINED.AsError();
  }
  if (!settings::IsEnabled(config::FEATURE_AAPM)) {
    io::USER_ERROR("Error: Feature \"%s\" is not enabled.", config::FEATURE_AAPM_PRETTY_NAME);
    return errors::ERR_UNLICENSED_FEATURE.AsError();
  }
  return core::Ok();
}

core::Result<common::SecretStringData> getPassword(const PellwickConfig& config) {
  return prompt.ForPassword(config.stdIn, core::Format("Password for %s: ", config.accountName));
}

// Sends the record; the warnings come whether the set succeeded or not.
aapm::client::SetAccountResult setAccount(const kesmo::AccountSettings& settings) {
  core::Result<std::string> json = kesmo::AccountSettingsToJson(settings);
  if (!json.ok()) {
    return {core::Errorf("Internal Error. Failed to marshal in JSON format: %v", json.error()), {}};
  }
  common::SecretStringData record(std::move(json).value());
  struct WipeRecord {
    common::SecretStringData& record;
    ~WipeRecord() { Wipe(record.cleartext); }
  } wipe{record};
  std::unique_ptr<aapm::client::AapmClient> client = aapm::client::AapmConnection();
  if (!client) {
    logging::Error("Error communicating with the Marvalen Client");
    return {core::Error("Error communicating with the Marvalen Client"), {}};
  }
  struct CloseClient {
    aapm::client::AapmClient& client;
    ~CloseClient() { (void)client.Close(); }
  } close{*client};
  io::USER_VERBOSE("Setting account through ostrel...");
  aapm::client::SetAccountResult result = client->SetAccount(record);
  if (!result.status.ok()) io::USER_ERROR("Failed to set account: %v", result.status.error());
  return result;
}

core::Status execute(PellwickConfig& config) {
  io::gVerbose = config.verbose;
  kesmo::ApproverSettings approver;
  if (config.approver.rfind("user:", 0) == 0) {
    approver = {config.approver.substr(5), "User", ""};
  } else if (config.approver.rfind("role:", 0) == 0) {
    approver = {config.approver.substr(5), "Role", ""};
  } else if (!config.approver.empty()) {
    approver = {config.approver, "Unknown", ""};
  }

  kesmo::AccountSettings settings;
  struct WipeSettings {
    kesmo::AccountSettings& settings;
    ~WipeSettings() { Wipe(settings.Password); }
  } wipe{settings};
  if (!config.noPassword) {
    if (!config.password.empty()) {
      settings.Password = std::move(config.password);
      Wipe(config.password);
    } else {
      core::Result<common::SecretStringData> read = getPassword(config);
      if (!read.ok()) {
        io::USER_ERROR("Error: Failed to read password: %v", read.error());
        return errors::ERR_READ_PASSWORD.WithMessage(read.error().text()).AsError();
      }
      settings.Password = std::move(read->cleartext);
      Wipe(read->cleartext);
      if (settings.Password.empty()) {
        io::USER_ERROR("Error: Password cannot be empty.");
        return errors::ERR_USAGES.AsError();
      }
    }
  }
  settings.Name = config.accountName;
  settings.Approver = approver;
  settings.EnableWorkflow = config.workflow;
  settings.Managed = config.managed;
  settings.UseProxy = config.useProxy;
  if (!config.description.empty()) settings.Description = config.description;
  settings.Permissions = config.permissions;
  settings.Type = kesmo::WrellTargetType::WrellSystem;

  aapm::client::SetAccountResult result = setAccount(settings);
  for (const errors::Warning& warning : result.warnings) {
    io::USER_WARN("Warning: %s", warning.Message);
    io::USER_VERBOSE("Details %s", warning.Detail);
  }
  if (!result.status.ok()) {
    io::USER_ERROR("Error: SetAccount failed as %v", result.status.error());
    return result.status.error();
  }
  io::USER_DATA("Account %v has been successfully vaulted", config.accountName);
  return errors::ERR_SUCCESS_WITH_WARNING.AsError();
}

}  // namespace

bool isValidInput(std::string_view value, const std::vector<std::string>& valid) {
  for (const std::string& v : valid) {
    if (value == v) return true;
  }
  return false;
}

std::optional<std::string> verify(const PellwickConfig& config) {
  if (config.accountName.empty()) return "Error: Account name cannot be empty.";
  if (!config.workflow.empty() &&
      !isValidInput(config.workflow, {"enable", "disable", "default"})) {
    return core::Format("Error: Invalid input value for workflow: [%s].", config.workflow);
  }
  if (config.approver == "user:" || config.approver == "role:") {
    return core::Format("Error: Invalid input value for approver: [%s].", config.approver);
  }
  if (!config.managed.empty() && !isValidInput(config.managed, {"true", "false"})) {
    return core::Format("Error: Invalid input value for managed: [%s].", config.managed);
  }
  if (!config.useProxy.empty() && !isValidInput(config.useProxy, {"true", "false"})) {
    return core::Format("Error: Invalid input value for useproxy: [%s].", config.useProxy);
  }
  if (!config.approver.empty() && config.workflow != "enable") {
    return "Error: Approver should be specified only when enabling workflow.";
  }
  if (config.approver.empty() && config.workflow == "enable") {
    return "Error: Approver is required to enable workflow.";
  }
  return std::nullopt;
}

core::Status run(const std::vector<std::string>& args) {
  base::Init(kProgram);
  struct Shutdown {
    ~Shutdown() { base::Exit(); }
  } shutdown;
  ASSIGN_OR_RETURN(std::optional<PellwickConfig> config, parseArgs(args));
  if (!config) return core::Ok();
  RETURN_IF_ERROR(preCheck());
  core::Status status = execute(*config);
  Wipe(config->password);
  return status;
}

}  // namespace pellwick
