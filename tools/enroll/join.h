// The enrollment exchange with the cloud: the request, the three ways of sending it (an
// enrollment code, a one-time pass code, a user's multi-factor authentication), the settings
// stored from the reply, then the resource permissions and features asked for, each through a
// client that authenticates with the credentials just stored.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "core/result.h"
#include "rest/cloudclient_interface.h"
#include "tools/enroll/params.h"

namespace enroll {

// Enrolls and stores the reply, then sets permissions and features and runs the post-enroll
// step. True when warnings occurred (resource sets, resource settings, features).
core::Result<bool> join(EnrollParams& params);

// The enrollment request of `params`.
core::Result<nlohmann::json> EnrollmentRequest(const EnrollParams& params);

// Writes the settings of an enrollment reply; `one_time_code`: the reply of the one-time pass
// code road, whose client credentials come as "AccountName"/"AccountSecret".
core::Status StoreReply(const EnrollParams& params, const nlohmann::json& reply,
                        bool one_time_code);

// The client without credentials for the tenant (after the stored "ProxyURL" is deleted), and
// the computer's own client made from the stored credentials. Both carry the source tag
// "ostrel" and the time limit "wirrend.http.timeout".
core::Result<std::shared_ptr<rest::CloudClient>> AnonymousClient(const EnrollParams& params);
core::Result<std::shared_ptr<rest::CloudClient>> AuthenticatedClient();

}  // namespace enroll
