#include "platform/logging/fileio/fileio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/logging/fileio/native_path.h"
#include "winsim/testing/temp_machine.h"

namespace fileio {
namespace {

constexpr char kLockPath[] = "\\windows\\temp\\OstrelLoggerLock";

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

TEST(FileLockTest, ExclusiveUntilClosed) {
  winsim::testing::TempMachine machine;
  auto lock = Lock(kLockPath);
  ASSERT_TRUE(lock.ok()) << lock.error().text();
  std::filesystem::path file = NativePath(kLockPath);
  EXPECT_EQ(ReadFile(file), std::to_string(getpid()));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = Lock(kLockPath);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(second.error().Is(kErrAlreadyLocked));
  EXPECT_EQ(second.error().text(),
            "\\windows\\temp\\OstrelLoggerLock is already locked by another process.");

  (*lock)->Close();
  EXPECT_FALSE(std::filesystem::exists(file));
  (*lock)->Close();  // harmless
  auto again = Lock(kLockPath);
  ASSERT_TRUE(again.ok()) << again.error().text();
  (*again)->Close();
}

TEST(FileLockTest, OtherFailuresPassThrough) {
  winsim::testing::TempMachine machine;
  auto lock = Lock("C:\\no\\such\\folder\\lock");
  ASSERT_FALSE(lock.ok());
  EXPECT_FALSE(lock.error().Is(kErrAlreadyLocked));
  EXPECT_NE(lock.error().text().find("C:\\no\\such\\folder\\lock"), std::string::npos);
}

// A holder that ended without closing its lock leaves a stale file that the next process
// takes over.
TEST(FileLockTest, LockOfEndedProcessIsTakenOver) {
  winsim::testing::TempMachine machine;
  int rc = winsim::testing::RunInChild([] { return Lock(kLockPath).ok() ? 0 : 1; });
  ASSERT_EQ(rc, 0);
  std::filesystem::path file = NativePath(kLockPath);
  ASSERT_TRUE(std::filesystem::exists(file));
  ASSERT_NE(ReadFile(file), std::to_string(getpid()));

  auto lock = Lock(kLockPath);
  ASSERT_TRUE(lock.ok()) << lock.error().text();
  EXPECT_EQ(ReadFile(file), std::to_string(getpid()));
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".takeover"));
  (*lock)->Close();
}

// Only a recorded process that is gone makes a lock stale; anything else keeps it.
TEST(FileLockTest, LockThatMayBeLiveIsKept) {
  winsim::testing::TempMachine machine;
  std::filesystem::path file = NativePath(kLockPath);
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"live process", "1"},   {"this process", std::to_string(getpid())},
      {"not written yet", ""}, {"not a number", "12ab"},
      {"line end", "1\n"},
  };
  for (const auto& c : cases) {
    WriteFile(file, c.content);
    auto lock = Lock(kLockPath);
    ASSERT_FALSE(lock.ok()) << c.name;
    EXPECT_TRUE(lock.error().Is(kErrAlreadyLocked)) << c.name;
    EXPECT_EQ(ReadFile(file), c.content) << c.name;
  }
}

// A takeover guard left by a process that ended during its takeover is cleared, so stale
// locks do not stay for good.
TEST(FileLockTest, StaleTakeoverGuardIsCleared) {
  winsim::testing::TempMachine machine;
  std::filesystem::path file = NativePath(kLockPath);
  ASSERT_EQ(winsim::testing::RunInChild([] { return Lock(kLockPath).ok() ? 0 : 1; }), 0);
  std::string dead_pid = ReadFile(file);
  WriteFile(file.string() + ".takeover", dead_pid);

  auto first = Lock(kLockPath);
  EXPECT_FALSE(first.ok());
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".takeover"));
  auto second = Lock(kLockPath);
  ASSERT_TRUE(second.ok()) << second.error().text();
  (*second)->Close();
}

}  // namespace
}  // namespace fileio
