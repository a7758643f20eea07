// The controller against the service-program double: what reaches the child, how exit
// statuses, signals and a flood of output come back, a missing or unrunnable program, and the
// path the tools derive from their own.
#include "tools/enroll/controller/controller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/utf.h"
#include "platform/logging/testing/log_capture.h"
#include "platform/win32.h"
#include "tools/enroll/controller/testing/agent_double.h"
#include "winsim/process/process.h"
#include "winsim/process/spawn/spawn.h"
#include "winsim/scm/scm.h"
#include "winsim/testing/temp_machine.h"

namespace controller {
namespace {

using testing::AgentDouble;

TEST(BuildCommandLine, TheCRuntimeSplitsItBackIntoTheSameArguments) {
  const std::vector<std::string> args = {"-operation", "stop",  "",       "a b",       "tab\there",
                                         "q\"uote",    "end\\", "\\\\\"", "c:\\x y\\", "line\nend"};
  const std::string path = "Z:\\tmp\\Program Files\\ostrel";
  std::vector<std::string> expected = {path};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(winsim::SplitCommandLine(core::Utf8ToUtf16(BuildCommandLine(path, args))), expected);
  EXPECT_EQ(BuildCommandLine(path, {"-operation", "install"}),
            "\"Z:\\tmp\\Program Files\\ostrel\" -operation install");
}

class ControllerTest : public ::testing::Test {
 protected:
  core::Result<std::unique_ptr<AgentController>> Spawn() {
    return SpawnAgentController(double_.WindowsPath());
  }

  winsim::testing::TempMachine machine_;
  winsim::testing::TempDir dir_;
  logging::testing::LogCapture log_{"controller_test.log"};
  AgentDouble double_{dir_.path() / "Program Files" / "Marvalen", "ostrel"};
};

TEST_F(ControllerTest, EachOperationRunsTheProgramWithExactlyTwoArguments) {
  auto agent = Spawn();
  ASSERT_TRUE(agent.ok()) << agent.error().text();
  EXPECT_TRUE((*agent)->Install().ok());
  EXPECT_TRUE((*agent)->Start().ok());
  EXPECT_TRUE((*agent)->Stop().ok());
  EXPECT_TRUE((*agent)->Uninstall().ok());
  EXPECT_EQ(double_.Calls(), (std::vector<std::vector<std::string>>{{"-operation", "install"},
                                                                    {"-operation", "start"},
                                                                    {"-operation", "stop"},
                                                                    {"-operation", "uninstall"}}));
}

TEST_F(ControllerTest, OnlyTheExitStatusComesBack) {
  double_.Script("stop", 13);
  double_.Script("install", 1);
  double_.Script("start", 0, /*megabyte_on_stderr=*/true);
  double_.Script("uninstall", 113, true);
  auto agent = Spawn();
  ASSERT_TRUE(agent.ok());
  core::Status stop = (*agent)->Stop();
  ASSERT_FALSE(stop.ok());
  EXPECT_EQ(stop.error().text(), "exit status 13");
  EXPECT_EQ((*agent)->Install().error().text(), "exit status 1");
  EXPECT_TRUE((*agent)->Start().ok());
  EXPECT_EQ((*agent)->Uninstall().error().text(), "exit status 113");
  // The program's own words reach neither the caller nor the log.
  std::string log = log_.Read();
  EXPECT_EQ(log.find("eeee"), std::string::npos);
  EXPECT_EQ(log.find("agent double"), std::string::npos);
}

TEST_F(ControllerTest, AChildEndedByASignalIsNoNotInstalledReport) {
  double_.Script("stop", 0, false, 13);  // SIGPIPE, whose number is the not-installed status
  auto agent = Spawn();
  ASSERT_TRUE(agent.ok());
  core::Status stop = (*agent)->Stop();
  ASSERT_FALSE(stop.ok());
  EXPECT_EQ(stop.error().text(), "exit status 3221225485");  // 0xC000000D
}

TEST_F(ControllerTest, TheCombinedOutputIsCollectedUpToItsBound) {
  double_.Script("install", 0, true);
  auto run = DefaultLauncher(double_.WindowsPath(), {"-operation", "install"});
  std::string output;
  ASSERT_TRUE(run->CombinedOutput(output).ok());
  // "agent double: install\n" and 1 MiB after it: the first MiB is kept.
  EXPECT_EQ(output.size(), kMaxCombinedOutput);
  EXPECT_EQ(output.substr(0, 22), "agent double: install\n");
  double_.Script("start", 4);
  run = DefaultLauncher(double_.WindowsPath(), {"-operation", "start"});
  EXPECT_EQ(run->CombinedOutput(output).error().text(), "exit status 4");
  EXPECT_EQ(output, "agent double: start\n");
}

TEST_F(ControllerTest, AProgramThatIsMissingStartsNothing) {
  auto missing = SpawnAgentController(winsim::WindowsPathForLinuxPath(dir_.path() / "ostrel"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().FindWindowsCode(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  auto no_folder =
      SpawnAgentController(winsim::WindowsPathForLinuxPath(dir_.path() / "gone" / "ostrel"));
  EXPECT_EQ(no_folder.error().FindWindowsCode(), static_cast<uint32_t>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(SpawnAgentController("").ok());
  EXPECT_TRUE(double_.Calls().empty());

  // A file that is no program: the controller is made (existence only), the run fails with
  // the process-creation error.
  std::ofstream(dir_.path() / "notes") << "not a program";
  std::filesystem::permissions(dir_.path() / "notes", std::filesystem::perms(0755));
  auto notes = SpawnAgentController(winsim::WindowsPathForLinuxPath(dir_.path() / "notes"));
  ASSERT_TRUE(notes.ok());
  core::Status st = (*notes)->Install();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().FindWindowsCode(), static_cast<uint32_t>(ERROR_BAD_EXE_FORMAT));
}

TEST(AgentProgramPath, EveryOccurrenceOfTheToolsNameIsReplaced) {
  // This test's own program is .../tools/enroll/controller/tools_enroll_controller_test.
  std::string own = winsim::WindowsPathForLinuxPath(std::filesystem::canonical("/proc/self/exe"));
  std::string expected = own;
  for (size_t pos; (pos = expected.find("enroll")) != std::string::npos;) {
    expected.replace(pos, 6, "ostrel");
  }
  ASSERT_NE(expected, own);
  EXPECT_EQ(AgentProgramPath("enroll"), expected);
  EXPECT_EQ(AgentProgramPath("Enroll"), own);  // with case
}

TEST(AgentProgramPath, AToolNeverRunsItself) {
  winsim::testing::TempMachine machine;
  // No occurrence: the derived path is the tool's own, which counts as missing.
  auto self = SpawnToolAgentController("wirrend-not-in-this-path");
  ASSERT_FALSE(self.ok());
  EXPECT_EQ(self.error().FindWindowsCode(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  // A derived path that exists elsewhere is taken.
  auto other = SpawnToolAgentController("tools_enroll_controller_test");
  EXPECT_FALSE(other.ok());  // ".../controller/ostrel" is not there
}

// The service program itself, through the stand-in's service control manager.
TEST(RealServiceProgram, InstallStartStopUninstallAndAnAbsentService) {
  winsim::testing::TempMachine machine;
  auto agent = SpawnAgentController(
      winsim::WindowsPathForLinuxPath(std::string(OSTREL_BINARY_DIR) + "/bin/ostrel"));
  ASSERT_TRUE(agent.ok()) << agent.error().text();
  auto state = [] {
    auto run = winsim::scm::CurrentRunState("ostrel");
    return run ? run->state : static_cast<DWORD>(SERVICE_STOPPED);
  };
  // Not installed: the program's 13, whatever the operation.
  for (auto op : {&AgentController::Start, &AgentController::Stop, &AgentController::Uninstall}) {
    core::Status st = ((**agent).*op)();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "exit status 13");
  }
  ASSERT_TRUE((*agent)->Install().ok());
  EXPECT_EQ((*agent)->Install().error().text(), "exit status 1");  // already installed
  ASSERT_TRUE((*agent)->Start().ok());
  // The start has returned, with the service (a process the program started) running on: the
  // pipe the controller reads ended with the program, not with the service.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (state() != SERVICE_RUNNING && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(state(), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_TRUE((*agent)->Start().ok());  // running: nothing to do
  ASSERT_TRUE((*agent)->Stop().ok());
  EXPECT_EQ(state(), static_cast<DWORD>(SERVICE_STOPPED));
  ASSERT_TRUE((*agent)->Uninstall().ok());
  EXPECT_EQ((*agent)->Stop().error().text(), "exit status 13");
}

}  // namespace
}  // namespace controller
