#include "platform/logging/base/base.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/logging/logging.h"
#include "settings/store.h"
#include "winsim/testing/temp_machine.h"

namespace base {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The folder follows the caller's real token: the local system account logs for the
// computer, an account without Administrators for itself.
TEST(BaseTest, FolderFollowsTheToken) {
  winsim::testing::TempMachine machine;
  base::Init("wirrend");
  logging::Info("as the system");
  base::Exit();
  EXPECT_NE(
      ReadFile(machine.root() / "C/ProgramData/Marvalen/Logs/wirrend.log").find("as the system\n"),
      std::string::npos);

  fs::path local = machine.root() / "C/Users/nobody/AppData/Local";
  fs::create_directories(local);
  ASSERT_EQ(chown(local.c_str(), winsim::testing::kNobodyUid, winsim::testing::kNobodyUid), 0);
  int rc = winsim::testing::RunAsUid(winsim::testing::kNobodyUid, [] {
    setenv("LOCALAPPDATA", "C:\\Users\\nobody\\AppData\\Local", 1);
    base::Init("wirrend");
    logging::Info("as nobody");
    base::Exit();
    return 0;
  });
  ASSERT_EQ(rc, 0);
  EXPECT_NE(ReadFile(local / "Marvalen/Logs/wirrend.log").find("as nobody\n"), std::string::npos);
  EXPECT_EQ(ReadFile(machine.root() / "C/ProgramData/Marvalen/Logs/wirrend.log").find("as nobody"),
            std::string::npos);
}

// The level is the store's "LogLevel", read at every line: a change made while the program
// runs applies to its next line.
TEST(BaseTest, LevelComesFromTheSettingsStore) {
  winsim::testing::TempMachine machine;
  base::Init("skarrow");
  EXPECT_EQ(logging::CurrentLevel(), logging::Level::kInfo);
  ASSERT_TRUE(settings::SetSetting("LogLevel", false, std::string("ERROR")).ok());
  EXPECT_EQ(logging::CurrentLevel(), logging::Level::kError);
  logging::Info("dropped line");
  logging::Error("kept line");
  base::Exit();
  std::string log = ReadFile(machine.root() / "C/ProgramData/Marvalen/Logs/skarrow.log");
  EXPECT_EQ(log.find("dropped line"), std::string::npos);
  EXPECT_NE(log.find("kept line"), std::string::npos);
}

}  // namespace
}  // namespace base
