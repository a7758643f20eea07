// What the tests of the agent and the service program wait for: a pipe of the machine, or any
// condition, until a deadline.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "winsim/core/machine.h"

namespace agent::testing {

inline bool PipeExists(const std::string& name) {
  return std::filesystem::exists(winsim::PipeDir() / name);
}

inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace agent::testing
