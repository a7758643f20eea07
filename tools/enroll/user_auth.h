// The user road of the enrollment: the enrolling user's console multi-factor authentication on
// the client without credentials, which then carries the user's web session.
#pragma once

#include <memory>
#include <string>

#include "core/result.h"
#include "rest/cloudclient_interface.h"

namespace enroll {

// The client that carries the authenticated web session (for the host the cloud may have sent
// the session to); the enrollment request goes out through it.
core::Result<std::shared_ptr<rest::EnrollmentClient>> AuthenticateUser(
    const std::string& username, const std::shared_ptr<rest::CloudClient>& anonymous);

}  // namespace enroll
