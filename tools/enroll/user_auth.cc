#include "tools/enroll/user_auth.h"

#include "tools/enroll/climfa/climfa.h"

namespace enroll {

core::Result<std::shared_ptr<rest::EnrollmentClient>> AuthenticateUser(
    const std::string& username, const std::shared_ptr<rest::CloudClient>& anonymous) {
  climfa::CliMfa driver;
  ASSIGN_OR_RETURN(std::shared_ptr<rest::CloudClient> session,
                   driver.DoCliMfa(username, anonymous));
  return std::shared_ptr<rest::EnrollmentClient>(std::move(session));
}

}  // namespace enroll
