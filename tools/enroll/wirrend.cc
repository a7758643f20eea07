#include "tools/enroll/wirrend.h"

#include "cli/cli.h"
#include "cli/io/io.h"
#include "errors/errors.h"
#include "platform/auditing/auditing.h"
#include "platform/logging/base/base.h"
#include "platform/logging/logging.h"
#include "tools/enroll/join.h"
#include "tools/enroll/params.h"
#include "tools/enroll/platform.h"
#include "tools/enroll/service.h"

namespace enroll {
namespace {

constexpr char kProgram[] = "wirrend";

// Steps 2 to 8 of the run; true when the enrollment left warnings.
core::Result<bool> Enroll(const std::vector<std::string>& args, platformHandler& platform) {
  platform.Init();
  ASSIGN_OR_RETURN(std::optional<EnrollParams> read, ReadCommandLine(args, platform));
  if (!read) return false;
  EnrollParams& params = *read;
  params.privileged = cli::UserIsPrivileged();
  params.enrolled = cli::IsJoined();
  if (!params.privileged) return errors::ERR_ROOT_PRIV.AsError();
  if (params.enrolled && !params.force) return errors::ERR_ALREADY_CLOUD_JOINED.AsError();
  RETURN_IF_ERROR(CheckValues(params));
  ASSIGN_OR_RETURN(bool warned, join(params));
  AuditEnrollment();
  RETURN_IF_ERROR(StartAgent());
  RETURN_IF_ERROR(PostEnrollHook(params));
  return warned;
}

}  // namespace

core::Status run(const std::vector<std::string>& args) {
  base::Init(kProgram);
  auditing::Initialize();
  struct Shutdown {
    ~Shutdown() {
      auditing::Shutdown();
      base::Exit();
    }
  } shutdown;

  windowsPlatformHandler platform;
  core::Result<bool> enrolled = Enroll(args, platform);
  if (!enrolled.ok()) {
    io::USER_ERROR("%s", enrolled.error().text());
    return enrolled.error();
  }
  if (*enrolled) return errors::ERR_SUCCESS_WITH_WARNING.AsError();
  return core::Ok();
}

}  // namespace enroll
