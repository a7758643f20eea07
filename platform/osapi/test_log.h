// Test helper: the log of this test process, written to a file of the test's machine.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/logging/logging.h"
#include "winsim/core/machine.h"

namespace osapi::testing {

class TestLog {
 public:
  TestLog() {
    logging::SetAdminCheck([] { return core::Result<bool>(true); });
    logging::Initialize("osapi_test.log");
  }
  ~TestLog() {
    logging::Shutdown();
    logging::SetAdminCheck(nullptr);
  }
  std::string Text() const {
    std::ifstream in(winsim::MapWindowsPath(logging::GetSystemLogPath() + "\\osapi_test.log"));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  bool Has(const std::string& line) const { return Text().find(line) != std::string::npos; }
};

}  // namespace osapi::testing
