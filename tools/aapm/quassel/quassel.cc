#include "tools/aapm/quassel/quassel.h"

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
#include "settings/store.h"
#include "tools/aapm/aapm/client/client.h"
#include "userprompt/userprompt.h"

namespace quassel {
namespace {

constexpr char kProgram[] = "quassel";
// The check-out made before a deletion: the account of this computer, for five minutes.
constexpr uint32_t kCheckoutMinutes = 5;
constexpr uint32_t kThisComputer = 0;

// Where the confirmation is asked; the production prompt over the console.
userprompt::PromptInterface& prompt = userprompt::DEFAULT_PROMPT();
// Stays empty: the caller's own token decides.
const cli::CurrentUserFunc curUserFuncOverride;

core::Result<std::optional<QuasselConfig>> parseArgs(const std::vector<std::string>& args) {
  auto set = cli::NewGetOptSet(kProgram, &io::Err(), &io::Out(), {"account"});
  bool* silent = set->BoolLong(
      "silent", 's', "no confirmation will be asked and account password will not be displayed.");
  bool* verbose = set->BoolLong("verbose", 'V', "print debug information for each operation.");
  core::Result<bool> done = set->AddDefaultOptsAndParseArgs(args);
  if (!done.ok()) return errors::ERR_USAGES.AsError();
  if (*done) return std::optional<QuasselConfig>();
  QuasselConfig config;
  config.accountName = set->Args()[0];
  config.silent = *silent;
  config.verbose = *verbose;
  return std::optional<QuasselConfig>(std::move(config));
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

core::Status getAccountPassword(aapm::client::AapmClient& client, const QuasselConfig& config) {
  io::USER_VERBOSE("Getting password through ostrel...");
  core::Result<common::SecretStringData> password =
      client.CheckoutPassword("", config.accountName, kCheckoutMinutes, kThisComputer);
  if (!password.ok()) {
    io::USER_INFO("Failed to get password: %s", password.error());
    io::USER_ERROR("%s", password.error().text());
    return password.error();
  }
  // The password goes to standard output only, never to the log.
  io::PrintUnlogged(
      core::Format("Password for %s: %s\n", config.accountName, password->ClearText()));
  return core::Ok();
}

core::Status execute(const QuasselConfig& config) {
  io::gVerbose = config.verbose;
  std::unique_ptr<aapm::client::AapmClient> client = aapm::client::AapmConnection();
  if (!client) {
    io::USER_ERROR("Error communicating with the Marvalen Client");
    return core::Error("Error communicating with the Marvalen Client");
  }
  struct CloseClient {
    aapm::client::AapmClient& client;
    ~CloseClient() { (void)client.Close(); }
  } close{*client};

  if (!config.silent) {
    io::USER_DATA(
        "Caution: Deleting an account means we will no longer know the password. You must make "
        "note of it.");
    io::USER_DATA("Continue to proceed will make the password available and commit the deletion.");
    core::Result<bool> yes = prompt.ForConfirmation("Do you want to proceed?");
    if (!yes.ok()) {
      io::USER_ERROR("%s", yes.error().text());
      return errors::ERR_READ_USER_INPUT.WithMessage(yes.error().text()).AsError();
    }
    if (!*yes) return core::Ok();
    io::USER_INFO("Getting account password before deletion...");
    RETURN_IF_ERROR(getAccountPassword(*client, config));
  }

  if (core::Status deleted = client->DeleteAccount(config.accountName); !deleted.ok()) {
    io::USER_ERROR("Failed to delete account: %s", deleted.error());
    return deleted.error();
  }
  if (!config.silent) {
    io::USER_VERBOSE("Deleting account through ostrel...");
    io::USER_DATA("Account deleted. Save the password to avoid account lockout.");
  }
  return core::Ok();
}

}  // namespace

core::Status run(const std::vector<std::string>& args) {
  base::Init(kProgram);
  struct Shutdown {
    ~Shutdown() { base::Exit(); }
  } shutdown;
  ASSIGN_OR_RETURN(std::optional<QuasselConfig> config, parseArgs(args));
  if (!config) return core::Ok();
  RETURN_IF_ERROR(preCheck());
  return execute(*config);
}

}  // namespace quassel
