#include "tools/aapm/dorrimay/dorrimay.h"

#include <memory>
#include <optional>

#include "cli/cli.h"
#include "cli/io/io.h"
#include "core/format.h"
#include "errors/errors.h"
#include "platform/common/secret.h"
#include "platform/config/config.h"
#include "platform/logging/base/base.h"
#include "platform/logging/logging.h"
#include "rest/kesmo/kesmo.h"
#include "settings/store.h"
#include "tools/aapm/aapm/client/client.h"
#include "userprompt/userprompt.h"

namespace dorrimay {
namespace {

constexpr char kProgram[] = "dorrimay";

// Where the confirmation is asked; the production prompt over the console.
userprompt::PromptInterface& prompt = userprompt::DEFAULT_PROMPT();
// Stays empty: the caller's own token decides.
const cli::CurrentUserFunc curUserFuncOverride;

std::string TypeHelp(const std::vector<std::string>& names) {
  std::string help = "type of the target in which the account belongs to. Valid values are: ";
  for (size_t i = 0; i < names.size(); ++i) help += (i == 0 ? "" : ", ") + names[i];
  return help + ".";
}

uint32_t TargetTypeOf(const std::string& name) {
  if (name == "domain") return 1;
  if (name == "database") return 2;
  return 0;
}

core::Result<std::optional<DorrimayConfig>> parseArgs(const std::vector<std::string>& args) {
  auto set = cli::NewGetOptSet(kProgram, &io::Err(), &io::Out(), {"[<target>/]<account>"});
  uint32_t* lifetime =
      set->Uint32Long("lifetime", 't', 1, "password checkout interval (in minutes).", "<interval>");
  const std::vector<std::string> types = kesmo::GetAllWrellTargetTypesString();
  std::string* type = set->EnumLong("type", 'T', types, types[0], TypeHelp(types));
  bool* silent = set->BoolLong("silent", 's', "no confirmation will be asked.");
  bool* verbose = set->BoolLong("verbose", 'V', "print debug information for each operation.");
  core::Result<bool> done = set->AddDefaultOptsAndParseArgs(args);
  if (!done.ok()) return errors::ERR_USAGES.AsError();
  if (*done) return std::optional<DorrimayConfig>();

  DorrimayConfig config;
  config.inputTargetName = set->Args()[0];
  core::Result<aapm::client::TargetName> target =
      aapm::client::ParseTargetName(config.inputTargetName, *type);
  if (!target.ok()) {
    io::internal::Put(io::Out(), target.error().text());
    return errors::ERR_USAGES.AsError();
  }
  if (*lifetime == 0) {
    io::USER_INFO("Password checkout interval (in minutes) must be greater than or equal to 1.");
    return errors::ERR_USAGES.AsError();
  }
  config.accountName = target->account;
  config.resourceName = target->target;
  config.lifetime = *lifetime;
  config.silent = *silent;
  config.targetType = TargetTypeOf(*type);
  config.verbose = *verbose;
  return std::optional<DorrimayConfig>(std::move(config));
}

core::Status preCheck() {
  if (!cli::UserIsPrivileged(&curUserFuncOverride)) {
    io::USER_INFO("Error: You must run %s as root when using the -t, or -C options", kProgram);
    return errors::ERR_ROOT_PRIV.AsError();
  }
  if (!cli::IsJoined()) {
    io::USER_INFO("Please run wirrend to enroll in %s before running this command.",
                  config::MARVALEN_IDENTITY_PLATFORM());
    return errors::ERR_NOT_CLOUD_JOINED.AsError();
  }
  if (!settings::IsEnabled(config::FEATURE_AAPM)) {
    io::USER_DATA("Error: Feature \"%s\" is not enabled.", config::FEATURE_AAPM_PRETTY_NAME);
    return errors::ERR_UNLICENSED_FEATURE.AsError();
  }
  return core::Ok();
}

core::Status getAccountPassword(const DorrimayConfig& config) {
  if (!config.silent) {
    if (config.lifetime == 1) {
      io::USER_DATA(
          "Password for account \"%s\" will be checked out. The checkout will be logged and "
          "expire in %d minute.\n",
          config.accountName, config.lifetime);
    } else {
      io::USER_DATA(
          "Password for account \"%s\" will be checked out. The checkout will be logged and "
          "expire in %d minutes.\n",
          config.accountName, config.lifetime);
    }
    core::Result<bool> yes =
        prompt.ForConfirmation("Do you want to continue and display the password?");
    if (!yes.ok()) return errors::ERR_READ_USER_INPUT.WithMessage(yes.error().text()).AsError();
    if (!*yes) return core::Ok();
  }

  std::unique_ptr<aapm::client::AapmClient> client = aapm::client::AapmConnection();
  if (!client) {
    io::USER_ERROR("Error in connecting to cloud");
    return core::Error("Client error: Cannot create client object.");
  }
  struct CloseClient {
    aapm::client::AapmClient& client;
    ~CloseClient() { (void)client.Close(); }
  } close{*client};
  io::USER_VERBOSE("Getting password through ostrel...");
  core::Result<common::SecretStringData> password = client->CheckoutPassword(
      config.resourceName, config.accountName, config.lifetime, config.targetType);
  if (!password.ok()) {
    io::USER_ERROR("Failed to get password: %s", password.error());
    return password.error();
  }
  // The password goes to standard output only, never to the log.
  if (config.silent) {
    io::PrintUnlogged(password->ClearText() + "\n");
  } else {
    io::USER_VERBOSE("Showing password...");
    io::PrintUnlogged(
        core::Format("Password for %s: %s\n", config.accountName, password->ClearText()));
  }
  return core::Ok();
}

core::Status execute(const DorrimayConfig& config) {
  io::gVerbose = config.verbose;
  return getAccountPassword(config);
}

}  // namespace

core::Status run(const std::vector<std::string>& args) {
  base::Init(kProgram);
  struct Shutdown {
    ~Shutdown() { base::Exit(); }
  } shutdown;
  ASSIGN_OR_RETURN(std::optional<DorrimayConfig> config, parseArgs(args));
  if (!config) return core::Ok();
  RETURN_IF_ERROR(preCheck());
  return execute(*config);
}

}  // namespace dorrimay
