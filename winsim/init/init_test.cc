// Making a machine: who may, what a failure leaves, and the owners and modes of what it makes.
#include "winsim/init/init.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "winsim/accounts/accounts.h"
#include "winsim/testing/temp_machine.h"

namespace winsim {
namespace {

namespace fs = std::filesystem;

testing::ProgramResult Winsim(const std::vector<std::string>& args, const fs::path& root,
                              uid_t uid = 0) {
  return testing::RunProgram(std::string(OSTREL_BINARY_DIR) + "/bin/winsim", "winsim", args, uid,
                             root.c_str());
}

bool IsEmptyFolder(const fs::path& dir) {
  std::error_code ec;
  return fs::is_directory(dir, ec) && fs::is_empty(dir, ec);
}

TEST(InitTest, OnlyRootMakesAMachineAndSaysSoInOneLine) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "machine";
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // the refusal must not be the folder's
  auto refused = Winsim({"init"}, root, testing::kNobodyUid);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "winsim init: a machine is made by root only (its local system account is uid 0); "
            "run it with sudo\n");
  EXPECT_FALSE(fs::exists(root));
}

// A step that fails takes back what the steps before it made, so the same command can be run
// again once its mistake is mended.
TEST(InitTest, AFailedInitLeavesNothingBehind) {
  testing::TempDir dir;
  const std::string bad = "HKLM\\SOFTWARE\\X\\v=REG_DWORD:4294967296";
  const fs::path absent = dir.path() / "absent";
  auto failed = Winsim({"init", "--value", bad}, absent);
  EXPECT_EQ(failed.status, 1);
  EXPECT_FALSE(fs::exists(absent)) << failed.err;
  const fs::path empty = dir.path() / "empty";
  fs::create_directories(empty);
  EXPECT_EQ(Winsim({"init", "--value", bad}, empty).status, 1);
  EXPECT_TRUE(IsEmptyFolder(empty));
  auto retried = Winsim({"init", "--value", "HKLM\\SOFTWARE\\X\\v=REG_DWORD:7"}, empty);
  EXPECT_EQ(retried.status, 0) << retried.err;
  EXPECT_EQ(retried.out, "machine made at " + empty.string() + "\n");
  // A machine that is there already is never touched.
  auto again = Winsim({"init"}, empty);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "winsim init: machine root " + empty.string() + " is not empty\n");
  EXPECT_TRUE(fs::exists(empty / "accounts"));
}

// What the Administrators may change belongs to the elevation group; what only the local system
// account may touch stays root's alone.
TEST(InitTest, FileModesFollowTheDescriptors) {
  testing::TempMachine machine;
  const gid_t egid = accounts::ElevationGid().value();
  const fs::path config = machine.root() / "C/Windows/System32/config";
  struct Want {
    fs::path path;
    gid_t group;
    mode_t mode;
  };
  std::vector<Want> wants = {{machine.root() / "C/ProgramData", egid, 02775}};
  for (const char* suffix : {"", "-wal", "-shm"}) {
    for (const char* hive : {"SOFTWARE", "SYSTEM", "DEFAULT"}) {
      wants.push_back({config / (std::string(hive) + suffix), egid, 0664});
    }
    for (const char* hive : {"SAM", "SECURITY"}) {
      wants.push_back({config / (std::string(hive) + suffix), 0, 0600});
    }
  }
  for (const Want& w : wants) {
    struct stat st {};
    ASSERT_EQ(lstat(w.path.c_str(), &st), 0) << w.path;
    EXPECT_EQ(st.st_uid, 0u) << w.path;
    EXPECT_EQ(st.st_gid, w.group) << w.path;
    EXPECT_EQ(st.st_mode & 07777, w.mode) << w.path;
  }
}

}  // namespace
}  // namespace winsim
