// What follows a successful enrollment: the audit event, the start of the client service by
// running its program, and the post-enroll hook setting (never run).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"
#include "tools/enroll/params.h"

namespace enroll {

// Writes the enrollment event with the stored client id.
void AuditEnrollment();

// Installs the client service (or finds it installed and stops it) and starts it, through its
// program beside this one.
core::Status StartAgent();
// Whether the controller's error text ends with the exit status `status`.
bool EndsWithStatus(std::string_view text, int status);

// The hook step: nothing when "cli.hook.wirrend" is empty; else, after the agent's wait time,
// the hook is refused (ERR_POSTENROLL_HOOK).
core::Status PostEnrollHook(const EnrollParams& params);

// Waits `wait`, at least one second.
void EnsureOstrelReady(std::chrono::nanoseconds wait);
// Refuses every hook: a command taken from a setting is not run with the tool's rights.
core::Status RunPostEnrollHook(const std::string& hook);

}  // namespace enroll
