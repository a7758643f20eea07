#include "agent/aapm/server/handler.h"

#include <mutex>

#include "agent/aapm/server/worker.h"

namespace aapm::server {
namespace {

std::mutex& HandlerLock() {
  static auto* mu = new std::mutex;
  return *mu;
}
// Guarded by HandlerLock(): set at start-up (and by tests), read by every request.
std::shared_ptr<AAPMHandler>& Current() {
  static auto* current = new std::shared_ptr<AAPMHandler>(prodHandler());
  return *current;
}

}  // namespace

std::shared_ptr<AAPMHandler> prodHandler() { return std::make_shared<AAPMWorker>(); }

std::shared_ptr<AAPMHandler> handler() {
  std::lock_guard lock(HandlerLock());
  return Current();
}

void SetHandler(std::shared_ptr<AAPMHandler> h) {
  std::lock_guard lock(HandlerLock());
  Current() = h ? std::move(h) : prodHandler();
}

}  // namespace aapm::server
