#include "winsim/core/fork.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "winsim/core/handles.h"
#include "winsim/core/machine.h"

namespace {

// The child's exit status, or -1 when it had not ended by the deadline (it is killed).
int WaitWithDeadline(pid_t pid, std::chrono::steady_clock::duration limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Tests fork children to run as another account while other threads of the test process use
// the stand-in. A lock such a thread held at the fork must be free in the child, and what it
// guards whole. (The busy threads allocate nothing, so that only the stand-in's own locks are
// at stake here.)
TEST(ForkTest, AChildUsesTheHandlesAndTheRootThatOtherThreadsHeldAtTheFork) {
  HANDLE kept = winsim::InsertHandle(std::make_shared<winsim::Object>());
  const std::filesystem::path root = winsim::RootPath();
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int i = 0; i < 3; ++i) {
    busy.emplace_back([&] {
      DWORD flags = 0;
      while (!stop.load()) {
        (void)winsim::LookupHandle(kept);
        (void)winsim::GetHandleFlags(kept, &flags);
        (void)winsim::RootPath();
      }
    });
  }
  int hung = 0, wrong = 0;
  for (int i = 0; i < 100; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      HANDLE made = winsim::InsertHandle(std::make_shared<winsim::Object>());
      bool ok = winsim::LookupHandle(kept) != nullptr && winsim::RemoveHandle(made) &&
                winsim::RootPath() == root;
      _exit(ok ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int code = WaitWithDeadline(pid, std::chrono::seconds(10));
    if (code > 0) ++wrong;
    if (code == -1 && ++hung) break;  // one is enough to show it
  }
  stop = true;
  for (auto& t : busy) t.join();
  EXPECT_EQ(hung, 0) << "children stuck on a lock held at the fork";
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(winsim::RemoveHandle(kept));
}

}  // namespace
