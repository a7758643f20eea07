#include "winsim/console/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "winsim/console/api.h"
#include "winsim/core/kernel.h"
#include "winsim/testing/temp_machine.h"

namespace {

// Puts a pseudo-terminal's follower in place of descriptor 0 for the test's duration.
class PtyStdin {
 public:
  PtyStdin() {
    leader_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(leader_, 0);
    grantpt(leader_);
    unlockpt(leader_);
    follower_ = open(ptsname(leader_), O_RDWR | O_NOCTTY);
    EXPECT_GE(follower_, 0);
    saved_ = dup(0);
    dup2(follower_, 0);
  }
  ~PtyStdin() {
    dup2(saved_, 0);
    close(saved_);
    close(follower_);
    close(leader_);
  }
  int follower() const { return follower_; }

 private:
  int leader_ = -1, follower_ = -1, saved_ = -1;
};

TEST(ConsoleTest, StdHandlesAreStableAndNameTheirDescriptors) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  EXPECT_EQ(in, GetStdHandle(STD_INPUT_HANDLE));
  EXPECT_EQ(winsim::StdHandleDescriptor(in), 0);
  EXPECT_EQ(winsim::StdHandleDescriptor(GetStdHandle(STD_OUTPUT_HANDLE)), 1);
  EXPECT_EQ(winsim::StdHandleDescriptor(GetStdHandle(STD_ERROR_HANDLE)), 2);
  EXPECT_EQ(GetStdHandle(5), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(ConsoleTest, RedirectedInputIsNotAConsole) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int saved = dup(0);
  dup2(fds[0], 0);
  DWORD mode = 0;
  BOOL ok = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode);
  DWORD err = GetLastError();
  dup2(saved, 0);
  close(saved);
  close(fds[0]);
  close(fds[1]);
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(ConsoleTest, InputModesMapOntoTermios) {
  PtyStdin pty;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  ASSERT_TRUE(GetConsoleMode(in, &mode));
  const DWORD cooked = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
  EXPECT_EQ(mode & cooked, cooked);

  DWORD raw = mode & ~cooked;
  ASSERT_TRUE(SetConsoleMode(in, raw));
  termios t{};
  ASSERT_EQ(tcgetattr(pty.follower(), &t), 0);
  EXPECT_EQ(t.c_lflag & (ISIG | ICANON | ECHO), 0u);
  EXPECT_EQ(t.c_cc[VMIN], 1);
  DWORD back = 0;
  ASSERT_TRUE(GetConsoleMode(in, &back));
  EXPECT_EQ(back, raw);

  ASSERT_TRUE(SetConsoleMode(in, mode));
  ASSERT_EQ(tcgetattr(pty.follower(), &t), 0);
  EXPECT_EQ(t.c_lflag & (ISIG | ICANON | ECHO), static_cast<tcflag_t>(ISIG | ICANON | ECHO));
  ASSERT_TRUE(GetConsoleMode(in, &back));
  EXPECT_EQ(back, mode);

  // Echo without line input is refused and changes nothing.
  EXPECT_FALSE(SetConsoleMode(in, ENABLE_ECHO_INPUT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(GetConsoleMode(in, &back));
  EXPECT_EQ(back, mode);
}

TEST(ConsoleTest, ForeignHandleIsRefused) {
  DWORD mode;
  EXPECT_FALSE(GetConsoleMode(GetCurrentProcess(), &mode));
  EXPECT_FALSE(SetConsoleMode(nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace

namespace {

std::atomic<int> ctrl_events{0};

BOOL WINAPI TakeCtrlC(DWORD type) {
  if (type == CTRL_C_EVENT) ctrl_events++;
  return TRUE;
}
BOOL WINAPI PassCtrlC(DWORD) { return FALSE; }

}  // namespace

TEST(ConsoleCtrlTest, SigintReachesTheHandlersLastAddedFirst) {
  int rc = winsim::testing::RunInChild([] {
    if (!SetConsoleCtrlHandler(TakeCtrlC, TRUE) || !SetConsoleCtrlHandler(PassCtrlC, TRUE)) {
      return 10;
    }
    raise(SIGINT);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ctrl_events == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (ctrl_events != 1) return 11;
    // Removing one that is not there fails; without a taker the default ends the process.
    if (SetConsoleCtrlHandler(TakeCtrlC, FALSE) == FALSE) return 12;
    if (SetConsoleCtrlHandler(TakeCtrlC, FALSE) != FALSE) return 13;
    raise(SIGINT);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return 14;
  });
  EXPECT_EQ(rc, 128 + SIGINT);
}
