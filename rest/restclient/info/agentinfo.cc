#include "rest/restclient/info/agentinfo.h"

#include <mutex>

#include "platform/logging/logging.h"

namespace agentinfo {
namespace {
std::mutex g_mu;  // guards g_online
bool g_online = false;
}  // namespace

bool IsOnline() {
  std::lock_guard lock(g_mu);
  return g_online;
}

bool SetOnline(bool online) {
  bool changed;
  {
    std::lock_guard lock(g_mu);
    changed = g_online != online;
    g_online = online;
  }
  // Logged after the lock is released, so a slow log never holds up the other callers.
  if (changed) {
    if (online) {
      logging::Info("Agent is now connected to backend.");
    } else {
      logging::Warn("Agent is disconnected from backend.");
    }
  }
  return changed;
}

}  // namespace agentinfo
