#include "tools/enroll/service.h"

#include "cli/io/io.h"
#include "errors/errors.h"
#include "platform/auditing/auditing.h"
#include "platform/logging/logging.h"
#include "platform/unicode/unicode.h"
#include "platform/win32.h"
#include "settings/store.h"
#include "tools/enroll/controller/controller.h"

namespace enroll {
namespace {

constexpr char kProgram[] = "wirrend";
constexpr auto kDefaultAgentWait = std::chrono::seconds(3);

}  // namespace

void AuditEnrollment() {
  auditing::AddEnrollSuccessEvent(settings::GetStringSetting("OauthClientID").value_or(""));
}

core::Status StartAgent() {
  core::Result<std::unique_ptr<controller::AgentController>> agent =
      controller::SpawnToolAgentController(kProgram);
  if (!agent.ok()) {
    io::USER_ERROR("Couldn't start the agent: %v", agent.error());
    return agent.error();
  }
  if (core::Status installed = (*agent)->Install(); !installed.ok()) {
    // The service program says "already exists" only on its own output, which the controller
    // drops: a stop that finds no service (13) tells that the install failure was real.
    core::Status stopped = (*agent)->Stop();
    if (!stopped.ok() && EndsWithStatus(stopped.error().text(), 13)) {
      logging::Errorf("Starting the agent failed: %v", installed.error());
    } else {
      io::USER_INFO("Agent is already installed.  Attempting to restart.");
    }
  }
  if (core::Status started = (*agent)->Start(); !started.ok()) {
    const std::string path = controller::AgentProgramPath(kProgram);
    io::USER_ERROR("Couldn't install the agent: %v", started.error());
    io::USER_ERROR("You will need to install the agent manually.  Try...");
    io::USER_ERROR("%s -operation install && %s -operation start", path, path);
    return started.error();
  }
  return core::Ok();
}

bool EndsWithStatus(std::string_view text, int status) {
  text = unicode::TrimSpace(text);
  size_t digits = text.size();
  while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9') --digits;
  if (digits == text.size() || text.size() - digits > 9) return false;
  return std::stoi(std::string(text.substr(digits))) == status;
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
