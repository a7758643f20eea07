// Built for the second brand with the debug flag set.
#include <gtest/gtest.h>

#include "platform/logging/logging.h"
#include "winsim/testing/temp_machine.h"

namespace logging {
namespace {

TEST(LoggingBrandTest, FoldersNameTheBrand) {
  winsim::testing::TempMachine machine;
  EXPECT_EQ(GetSystemLogPath(), "C:\\ProgramData\\Quessard\\Logs");
  setenv("LOCALAPPDATA", "C:\\Users\\bob\\AppData\\Local", 1);
  EXPECT_EQ(GetUserLogPath(), "C:\\Users\\bob\\AppData\\Local\\Quessard\\Logs");
  unsetenv("LOCALAPPDATA");
}

TEST(LoggingBrandTest, DebugBuildDefaultsToDebug) {
  const struct {
    std::optional<std::string> setting;
    Level want;
  } cases[] = {
      {std::nullopt, Level::kDebug},
      {"debug", Level::kDebug},
      {"INFO", Level::kInfo},
      {"TRACE", Level::kTrace},
  };
  for (const auto& c : cases) {
    SetSettingSource([&](std::string_view) -> core::Result<std::string> {
      if (!c.setting) return core::Error("Setting not found");
      return *c.setting;
    });
    EXPECT_EQ(CurrentLevel(), c.want) << c.setting.value_or("<absent>");
  }
  SetSettingSource(nullptr);
  EXPECT_EQ(CurrentLevel(), Level::kDebug);
}

}  // namespace
}  // namespace logging
