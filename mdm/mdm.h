// The computer's registration with the cloud's mobile-device-management service through the
// Windows MDM registration facility, its removal, and the device id the cloud knows the
// computer by. Registration is possible only on a workstation edition of Windows 10 or later
// that has the registration library.
#pragma once

#include <memory>
#include <string>

#include "core/result.h"
#include "rest/cloudclient_interface.h"

namespace mdm {

class platformInterface {
 public:
  virtual ~platformInterface() = default;
  // Registers with the service at `serviceUri`'s host, under `clientId` as the user principal
  // name, with the cloud's enrollment token.
  virtual core::Status Enroll(const std::string& serviceUri, const std::string& clientId,
                              const std::string& token) = 0;
  virtual core::Result<std::string> GetId() = 0;
  virtual core::Result<bool> IsEnrollmentAllow() = 0;
  virtual core::Status Unenroll() = 0;
};

class windowsPlatformHandler : public platformInterface {
 public:
  core::Status Enroll(const std::string& serviceUri, const std::string& clientId,
                      const std::string& token) override;
  // On a workstation edition of Windows 10 or later: the stored "DeviceClientId", or, when
  // none is stored, the machine GUID (dash-free, upper case) stored there and returned.
  // Elsewhere an empty id, and nothing is written.
  core::Result<std::string> GetId() override;
  core::Result<bool> IsEnrollmentAllow() override;
  core::Status Unenroll() override;
};

// The package's platform object: the Windows handler, set once for every program; null only
// through the test seam, and then the calls below do nothing (empty id, false, no error).
platformInterface* platformInstance();

core::Result<std::string> GetId();
// Whether this system registered the computer: "MdmEnrolledUser" is not empty (absent reads
// as empty).
core::Result<bool> IsEnrolled();
// False when this system registered it already, without asking Windows.
core::Result<bool> IsEnrollmentAllow();
// Removes the cloud's earlier mobile profile of the device, gets the enrollment token,
// registers under the "OauthClientID" and records that in "MdmEnrolledUser".
core::Status PerformEnrollment(const std::string& deviceId,
                               const std::shared_ptr<rest::CloudClient>& client);
// Removes this system's registration; "MdmEnrolledUser" is cleared whatever Windows answered.
core::Status PerformUneroll();

inline constexpr char kEnrolledUserSetting[] = "MdmEnrolledUser";

namespace testing {
// Replaces the platform object (null for none) until the reset.
void SetPlatformInstanceForTesting(platformInterface* platform);
void ResetPlatformInstanceForTesting();
}  // namespace testing

}  // namespace mdm
