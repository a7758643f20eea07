#include "winsim/core/machine.h"

#include <gtest/gtest.h>

#include <fstream>

#include "winsim/testing/temp_machine.h"

namespace winsim {
namespace {

TEST(MapWindowsPathTest, DrivesSeparatorsAndCase) {
  testing::TempMachine machine;
  const auto& root = machine.root();
  std::filesystem::create_directories(root / "C/ProgramData/Marvalen");
  struct Case {
    std::string windows;
    std::filesystem::path linux_path;
  };
  const Case cases[] = {
      {"C:\\ProgramData\\Marvalen\\Logs", root / "C/ProgramData/Marvalen/Logs"},
      {"c:/programdata/MARVALEN/x.log", root / "C/ProgramData/Marvalen/x.log"},
      {"\\windows\\temp\\a", root / "C/Windows/Temp/a"},
      {"C:\\a\\..\\..\\..\\etc\\passwd", root / "C/etc/passwd"},
      {"D:\\data", root / "D/data"},
      {"\\\\?\\C:\\ProgramData", root / "C/ProgramData"},
      {"\\\\.\\pipe\\ostrel", root / "pipe/ostrel"},
      {"mixed/sep\\file", root / "C/mixed/sep/file"},
  };
  for (const auto& c : cases) EXPECT_EQ(MapWindowsPath(c.windows), c.linux_path) << c.windows;
  SetCurrentWindowsDirectory("C:\\ProgramData");
  EXPECT_EQ(MapWindowsPath("marvalen\\y"), root / "C/ProgramData/Marvalen/y");
  SetCurrentWindowsDirectory("C:\\");
}

}  // namespace
}  // namespace winsim
