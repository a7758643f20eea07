// The README's commands as a user who is not root runs them: they refuse at once, in one line
// that says why, before building or installing anything.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "winsim/testing/temp_machine.h"

namespace {

using winsim::testing::kNobodyUid;
using winsim::testing::RunProgram;

int Lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

TEST(CommandsTest, TestsDemoAndBenchmarksNeedRoot) {
  for (const char* goal : {"test", "demo", "bench"}) {
    SCOPED_TRACE(goal);
    auto r = RunProgram("/usr/bin/make", "make",
                        {"--no-print-directory", "-C", OSTREL_SOURCE_DIR, goal}, kNobodyUid);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(std::string("make ") + goal + " needs root"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::string("sudo make ") + goal), std::string::npos) << r.err;
  }
}

// Without root and without sudo the package step says what to do instead of failing on the
// missing sudo.
TEST(CommandsTest, DepsWithoutRootOrSudoSaysToRunItAsRoot) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    if (std::filesystem::exists(std::string(dir) + "/sudo")) GTEST_SKIP() << "sudo is installed";
  }
  winsim::testing::TempDir stub;
  ASSERT_EQ(chmod(stub.path().c_str(), 0755), 0);
  // A package database that knows none of the packages.
  const auto query = stub.path() / "dpkg-query";
  std::ofstream(query) << "#!/bin/sh\nexit 1\n";
  ASSERT_EQ(chmod(query.c_str(), 0755), 0);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (stub.path().string() + ":/usr/bin:/bin").c_str(), 1);
  auto r =
      RunProgram(std::string(OSTREL_SOURCE_DIR) + "/scripts/deps", "scripts/deps", {}, kNobodyUid);
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.err), 1) << r.err;
  EXPECT_NE(r.err.find("run it as root to install them"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("command not found"), std::string::npos) << r.err;
}

}  // namespace
