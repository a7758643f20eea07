#include "tools/enroll/user_auth.h"

namespace enroll {

core::Result<std::shared_ptr<rest::EnrollmentClient>> AuthenticateUser(
    const std::string& username, const std::shared_ptr<rest::CloudClient>& anonymous) {
  (void)username;
  (void)anonymous;
  return core::Error("Enrollment by user name is not available in this build yet");
}

}  // namespace enroll
