// Stands in for the vesk refresh at logon (vesk::UpdateUserResource) until the vesk feature is
// built: same signature, succeeds doing nothing. The handler reaches it through one alias in
// logon_handler.cc, which is the one line to change when the real one comes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "rest/cloudclient_interface.h"

namespace agent::vesk_pending {

core::Status UpdateUserResource(std::shared_ptr<rest::CloudClient> client, const std::string& name);

// Called with each refresh's client (null for none) and user name; null removes it.
using RefreshHook = std::function<void(const rest::CloudClient* client, const std::string& name)>;
void SetUpdateUserResourceHookForTesting(RefreshHook hook);

}  // namespace agent::vesk_pending
