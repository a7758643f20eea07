// What follows a successful enrollment: the audit event, the start of the client service by
// running its program, and the post-enroll hook setting (never run).
#pragma once

#include <chrono>
#include <string>

#include "core/result.h"
#include "tools/enroll/params.h"

namespace enroll {

// Writes the enrollment event with the stored client id.
void AuditEnrollment();

// Installs (or finds installed) and starts the client service.
core::Status StartAgent();

// The hook step: nothing when "cli.hook.wirrend" is empty; else, after the agent's wait time,
// the hook is refused (ERR_POSTENROLL_HOOK).
core::Status PostEnrollHook(const EnrollParams& params);

// Waits `wait`, at least one second.
void EnsureOstrelReady(std::chrono::nanoseconds wait);
// Refuses every hook: a command taken from a setting is not run with the tool's rights.
core::Status RunPostEnrollHook(const std::string& hook);

}  // namespace enroll
