#include "tools/enroll/service.h"

#include "cli/io/io.h"
#include "errors/errors.h"
#include "platform/auditing/auditing.h"
#include "platform/logging/logging.h"
#include "platform/unicode/unicode.h"
#include "platform/win32.h"
#include "settings/store.h"

namespace enroll {
namespace {

constexpr auto kDefaultAgentWait = std::chrono::seconds(3);

}  // namespace

void AuditEnrollment() {
  auditing::AddEnrollSuccessEvent(settings::GetStringSetting("OauthClientID").value_or(""));
}

core::Status StartAgent() {
  core::Error err("the service controller is not available in this build yet");
  io::USER_ERROR("Couldn't start the agent: %v", err);
  return err;
}

void EnsureOstrelReady(std::chrono::nanoseconds wait) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait);
  if (ms < std::chrono::seconds(1)) ms = std::chrono::seconds(1);
  Sleep(static_cast<DWORD>(ms.count()));
}

core::Status RunPostEnrollHook(const std::string& hook) {
  (void)hook;
  return core::Error("Post-enroll path is not secure and will not be run.");
}

core::Status PostEnrollHook(const EnrollParams& params) {
  core::Result<std::string> setting = settings::GetStringSetting("cli.hook.wirrend");
  if (!setting.ok()) return core::Ok();
  const std::string hook(unicode::TrimSpace(*setting));
  if (hook.empty()) return core::Ok();
  std::chrono::nanoseconds wait =
      settings::GetTimeDurationSettingWithDefault("wirrend.agent.wait.time", kDefaultAgentWait)
          .value;
  if (params.verbose) io::USER_INFO("Wait %v for agent to be ready", wait);
  EnsureOstrelReady(wait);
  if (params.verbose) io::USER_INFO("Execute post-enroll hook [%s]", hook);
  if (core::Status st = RunPostEnrollHook(hook); !st.ok()) {
    io::USER_ERROR("Error in executing post-enroll hook: %s", st.error().text());
    return errors::ERR_POSTENROLL_HOOK.AsError();
  }
  return core::Ok();
}

}  // namespace enroll
