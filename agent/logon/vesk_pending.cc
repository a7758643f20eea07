#include "agent/logon/vesk_pending.h"

#include <mutex>

namespace agent::vesk_pending {
namespace {

std::mutex hook_mu;
RefreshHook& Hook() {
  static RefreshHook* hook = new RefreshHook;  // guarded by hook_mu
  return *hook;
}

}  // namespace

core::Status UpdateUserResource(std::shared_ptr<rest::CloudClient> client,
                                const std::string& name) {
  std::lock_guard lock(hook_mu);
  if (Hook()) Hook()(client.get(), name);
  return core::Ok();
}

void SetUpdateUserResourceHookForTesting(RefreshHook hook) {
  std::lock_guard lock(hook_mu);
  Hook() = std::move(hook);
}

}  // namespace agent::vesk_pending
