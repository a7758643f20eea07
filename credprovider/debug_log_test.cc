// The debug log as a viewer in another process sees it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "credprovider/debug_log.h"
#include "credprovider/testing/fake_service.h"
#include "winsim/testing/temp_machine.h"

namespace credprovider {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(DebugLog, AViewerGetsPidTextAndLineFeed) {
  winsim::testing::TempMachine machine;
  testing::BackgroundProgram viewer(WINSIM_TOOL, {"dbgview", "--lines", "3"});
  std::string line;
  ASSERT_TRUE(viewer.ReadLine(line, 10s));
  ASSERT_EQ(line, "listening");
  LOG_DEBUG("MfaCredential::SetAuthState", "Moving from auth state %d to %d", 0, 1);
  ASSERT_TRUE(viewer.ReadLine(line, 5s));
  std::string pid = std::to_string(getpid());
  std::string expected = pid + ": [RuvurER(" + std::string(6 - pid.size(), ' ') + pid + ")->" +
                         std::string(40 - 27, ' ') +
                         "MfaCredential::SetAuthState    DEBUG]: Moving from auth state 0 to 1";
  EXPECT_EQ(line, expected);
  // A method name beyond 40 columns is whole; a text beyond the line is cut, its line feed too.
  WString big(5000, 'x');
  LOG_ERROR("AVeryLongClassNameForTesting::AVeryLongMethodName", "%s", big.c_str());
  LOG_VERBOSE("Next", "after");
  // The cut line has no line feed: the next line follows it directly.
  ASSERT_TRUE(viewer.ReadLine(line, 5s));
  size_t at = line.find("AVeryLongClassNameForTesting::AVeryLongMethodName    ERROR]: xxx");
  EXPECT_NE(at, std::string::npos);
  std::string next = pid + ": [RuvurER(";
  size_t second = line.find(next, pid.size() + 2);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(second, pid.size() + 2 + 4089);
  EXPECT_NE(line.find("Next  VERBOSE]: after", second), std::string::npos);
}

TEST(DebugLog, WithoutAViewerNothingIsWritten) {
  winsim::testing::TempMachine machine;
  auto start = Clock::now();
  for (int i = 0; i < 20; ++i) LOG_VERBOSE("Test", "line %d", i);
  EXPECT_LT(Clock::now() - start, 500ms);
  // The writers' lock went with the last handle.
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, WSTR("Global\\DBWinMutex")), nullptr);
}

TEST(DebugLog, AHeldLockDropsTheLineInAboutASecond) {
  winsim::testing::TempMachine machine;
  LOG_VERBOSE("Test", "makes the lock");  // the lock is open to everyone
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    if (setresuid(65534, 65534, 65534) != 0) _exit(1);
    HANDLE m = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, WSTR("Global\\DBWinMutex"));
    if (m == nullptr) m = CreateMutexW(nullptr, FALSE, WSTR("Global\\DBWinMutex"));
    char c = m != nullptr && WaitForSingleObject(m, 1000) == WAIT_OBJECT_0 ? 1 : 0;
    (void)!write(ready[1], &c, 1);
    sleep(5);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 1);
  testing::BackgroundProgram viewer(WINSIM_TOOL, {"dbgview"});
  std::string line;
  ASSERT_TRUE(viewer.ReadLine(line, 10s));
  auto start = Clock::now();
  LOG_VERBOSE("Test", "dropped");
  auto took = Clock::now() - start;
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 2500ms);
  EXPECT_FALSE(viewer.ReadLine(line, 200ms));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

}  // namespace
}  // namespace credprovider
