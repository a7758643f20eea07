// The reachability probe of the cloud: one plain GET, bounded in time, that tells the service
// whether to log a user on online or offline when no cloud client can be made.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace common {

// Reads a duration setting. An error (the setting is absent, the store cannot be read) means
// the caller's default.
using DurationSetting =
    std::function<core::Result<std::chrono::nanoseconds>(std::string_view name)>;

// Where the process reads the probe's setting: the settings store, unless replaced (tests).
void SetDurationSetting(DurationSetting source);

inline constexpr std::string_view kPingTimeoutSetting = "agent.ping.timeout";
inline constexpr std::chrono::seconds kDefaultPingTimeout{20};

struct NetProbeOptions {
  // Where "agent.ping.timeout" is read; empty: the process's source of SetDurationSetting.
  DurationSetting setting;
  // PEM roots to trust in place of the machine's trusted root store (tests); empty: the store.
  std::string trusted_roots_pem;
};

struct NetProbeResult {
  bool offline = true;
  std::string status;  // the response's status line text, "200 OK"
  std::optional<core::Error> error;
};

// The probe's time limit: the setting when it is above zero, else kDefaultPingTimeout.
std::chrono::nanoseconds PingTimeout(const NetProbeOptions& options);

// Offline, with the transport's error, when no response arrives within "agent.ping.timeout"
// (20 s when unset or not above zero): a cloud that takes the connection and never answers
// must not stall a logon. Any response, whatever its status, means online.
NetProbeResult CheckOfflineNet(std::string_view url, const NetProbeOptions& options = {});

}  // namespace common
