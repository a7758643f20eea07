#include "platform/logging/testing/log_capture.h"

#include <fstream>
#include <sstream>
#include <string_view>

#include "core/result.h"
#include "platform/logging/fileio/native_path.h"
#include "platform/logging/logging.h"

namespace logging::testing {

LogCapture::LogCapture(std::string file_name, std::string level)
    : file_name_(std::move(file_name)) {
  SetSettingSource([level](std::string_view name) -> core::Result<std::string> {
    if (name == "LogLevel") return level;
    return core::Error("Setting not found");
  });
  SetAdminCheck([] { return core::Result<bool>(true); });
  Initialize(file_name_);
}

LogCapture::~LogCapture() {
  Shutdown();
  SetSettingSource(nullptr);
  SetAdminCheck(nullptr);
}

std::string LogCapture::Read() {
  Shutdown();
  std::ifstream in(fileio::NativePath(GetSystemLogPath()) / file_name_);
  std::stringstream s;
  s << in.rdbuf();
  Initialize(file_name_);
  return s.str();
}

}  // namespace logging::testing
