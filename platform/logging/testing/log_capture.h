// Logging into a file of the test's own machine at a level the test chooses, read back whole.
// Make it after the test's winsim::testing::TempMachine.
#pragma once

#include <string>

namespace logging::testing {

class LogCapture {
 public:
  explicit LogCapture(std::string file_name, std::string level = "DEBUG");
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged so far. Logging is closed for the read, so that every line is in the
  // file, and opened again on the same file for the lines that follow.
  std::string Read();

 private:
  std::string file_name_;
};

}  // namespace logging::testing
