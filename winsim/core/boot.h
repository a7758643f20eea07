// When the stand-in machine started: a record in <root>/boot that `winsim boot` writes, so a
// test can put the machine 20 seconds or 5 minutes after its start. Without a record (or after
// the host itself restarted) the machine started with the host.
#pragma once

#include <chrono>

#include "core/format.h"
#include "core/result.h"

namespace winsim {

// Records that the machine started `ago` before now. Root only.
core::Status RecordBoot(std::chrono::milliseconds ago);
// Milliseconds since the machine started; never negative.
unsigned long long MillisecondsSinceBoot();

}  // namespace winsim
