// The service's cloud clients: the computer's confidential client, with a failure to make it
// classified as an unreachable cloud or not and the online flag set from it, and the
// anonymous client for the configured service.
#pragma once

#include <memory>
#include <string>

#include "core/result.h"
#include "rest/cloudclient.h"

namespace restclient {

inline constexpr char constDefaultOauthScope[] = "ostrel";
inline constexpr char constSourceHeader[] = "ostrel";

inline const core::Error ErrBackendOffline =
    core::Error::Sentinel("Network error in connecting backend");

core::Result<std::shared_ptr<rest::CloudClient>> GetClient(const std::string& scope);
core::Result<std::shared_ptr<rest::CloudClient>> GetAnonymousClient();
// ErrBackendOffline for an error that shows the cloud unreachable, else the error itself.
core::Error CheckForNetworkErrors(const core::Error& err);

}  // namespace restclient
