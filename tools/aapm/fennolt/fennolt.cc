#include "tools/aapm/fennolt/fennolt.h"

#include <memory>
#include <optional>

#include "cli/cli.h"
#include "cli/io/io.h"
#include "core/format.h"
#include "errors/errors.h"
#include "platform/config/config.h"
#include "platform/logging/base/base.h"
#include "platform/logging/logging.h"
#include "rest/kesmo/kesmo.h"
#include "settings/store.h"
#include "tools/aapm/aapm/client/client.h"

namespace fennolt {
namespace {

constexpr char kProgram[] = "fennolt";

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

core::Result<std::optional<FennoltConfig>> parseArgs(const std::vector<std::string>& args) {
  auto set = cli::NewGetOptSet(kProgram, &io::Err(), &io::Out(), {"[<target>/]<account>"});
  const std::vector<std::string> types = kesmo::GetAllWrellTargetTypesString();
  std::string* type = set->EnumLong("type", 'T', types, types[0], TypeHelp(types));
  bool* force =
      set->BoolLong("force", 'f', "ignore any password checkouts and force a password rotate.");
  bool* verbose = set->BoolLong("verbose", 'V', "print debug information for each operation.");
  core::Result<bool> done = set->AddDefaultOptsAndParseArgs(args);
  if (!done.ok()) return errors::ERR_USAGES.AsError();
  if (*done) return std::optional<FennoltConfig>();

  if (*force) logging::Debug("-f option specified. Any existing checkouts will be ignored.");
  FennoltConfig config;
  config.inputTargetName = set->Args()[0];
  core::Result<aapm::client::TargetName> target =
      aapm::client::ParseTargetName(config.inputTargetName, *type);
  if (!target.ok()) {
    io::internal::Put(io::Out(), target.error().text() + "\n");
    io::internal::Put(io::Err(), set->Usage());
    return errors::ERR_USAGES.AsError();
  }
  config.resourceName = target->target;
  config.accountName = target->account;
  config.targetType = TargetTypeOf(*type);
  config.ignoreCheckouts = *force;
  config.verbose = *verbose;
  return std::optional<FennoltConfig>(std::move(config));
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

core::Status execute(const FennoltConfig& config) {
  io::gVerbose = config.verbose;
  io::USER_INFO("Rotating password for %s...", config.inputTargetName);
  // The tool never calls Close: the session goes with its object when the run ends.
  std::unique_ptr<aapm::client::AapmClient> client = aapm::client::AapmConnection();
  if (!client) {
    io::USER_ERROR("Error in communication with Marvalen client service");
    return core::Error("Error in communication with Marvalen client service");
  }
  aapm::client::RotateResult result = client->RotatePassword(
      config.resourceName, config.accountName, config.targetType, config.ignoreCheckouts);
  if (!result.status.ok()) {
    io::USER_ERROR("Failed to rotate password for %s: %s", config.inputTargetName,
                   result.status.error());
    for (const std::string& detail : result.details) io::USER_VERBOSE("%s", detail);
    return result.status.error();
  }
  io::USER_INFO("Rotated Password for %s", config.inputTargetName);
  return core::Ok();
}

}  // namespace

core::Status run(const std::vector<std::string>& args) {
  base::Init(kProgram);
  struct Shutdown {
    ~Shutdown() { base::Exit(); }
  } shutdown;
  ASSIGN_OR_RETURN(std::optional<FennoltConfig> config, parseArgs(args));
  if (!config) return core::Ok();
  RETURN_IF_ERROR(preCheck());
  return execute(*config);
}

}  // namespace fennolt
