// The service's online flag: whether the cloud could be reached the last time a confidential
// client was asked for.
#pragma once

namespace agentinfo {

bool IsOnline();
// Stores the flag; true when it changed (and then logs the change).
bool SetOnline(bool online);

}  // namespace agentinfo
