#include "platform/windows/system_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/common/native_path.h"
#include "platform/windows/token.h"
#include "winsim/testing/temp_machine.h"

namespace windows {
namespace {

namespace fs = std::filesystem;

const std::vector<uint8_t> kData = {1, 2, 3, 4};

TEST(SystemFile, MadeOnceReadByTheAdministratorsClosedToOthersAndKept) {
  winsim::testing::TempMachine machine;
  const fs::path file = common::NativePath("C:\\ProgramData\\Test\\Secret\\s.bin");
  auto absent = ReadSystemFile(file, kData.size());
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().windows_code(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));

  ASSERT_EQ(CreateSystemFile(file, kData).value_or(false), true);
  // Under ProgramData, which the Administrators share, their group reads.
  EXPECT_EQ(fs::status(file).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(fs::status(file.parent_path()).permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::set_gid);
  // A second maker keeps the first one's file and leaves no candidate behind.
  auto again = CreateSystemFile(file, std::vector<uint8_t>{9, 9, 9, 9});
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_FALSE(*again);
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
  EXPECT_EQ(ReadSystemFile(file, kData.size()).value_or(std::vector<uint8_t>{}), kData);

  auto read = [&] {
    auto got = ReadSystemFile(file, kData.size());
    if (got.ok()) return *got == kData ? 0 : 2;
    return got.error().windows_code() == static_cast<uint32_t>(ERROR_ACCESS_DENIED) ? 1 : 3;
  };
  const auto admin = winsim::testing::AddAdministrator("opsadmin", 4343);
  EXPECT_EQ(winsim::testing::RunAsUid(admin.uid, read, admin.elevated), 0);
  EXPECT_EQ(winsim::testing::RunAsUid(admin.uid, read), 1);
  EXPECT_EQ(winsim::testing::RunAsUid(winsim::testing::kNobodyUid, read), 1);
  // Outside a folder shared with the Administrators it is the local system account's alone.
  const fs::path own = machine.root() / "own" / "s.bin";
  ASSERT_EQ(CreateSystemFile(own, kData).value_or(false), true);
  EXPECT_EQ(fs::status(own).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(own.parent_path()).permissions(), fs::perms::owner_all);
}

TEST(SystemFile, RefusesWhatIsNotProtected) {
  winsim::testing::TempMachine machine;
  const fs::path folder = common::NativePath("C:\\ProgramData\\Test");
  fs::create_directories(folder);
  const fs::path good = folder / "good.bin";
  ASSERT_TRUE(CreateSystemFile(good, kData).ok());
  struct Case {
    const char* name;
    std::function<fs::path()> make;
    size_t size = 4;
  };
  auto plain = [&](const char* name, mode_t mode, uid_t owner) {
    fs::path p = folder / name;
    std::ofstream(p, std::ios::binary).write("\1\2\3\4", 4);
    chmod(p.c_str(), mode);
    if (chown(p.c_str(), owner, 0) != 0) ADD_FAILURE() << "chown";
    return p;
  };
  const Case cases[] = {
      {"readable by others", [&] { return plain("others.bin", 0644, 0); }},
      {"writable by its group", [&] { return plain("group.bin", 0660, 0); }},
      {"owned by another account", [&] { return plain("owner.bin", 0600, 65534); }},
      {"another size", [&] { return fs::path(good); }, 5},
      {"a link to a protected file",
       [&] {
         fs::path p = folder / "link.bin";
         fs::create_symlink(good, p);
         return p;
       }},
      {"a folder", [&] { return folder; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ReadSystemFile(c.make(), c.size).ok());
  }
}

TEST(LocalSystem, IsUidZero) {
  winsim::testing::TempMachine machine;
  EXPECT_EQ(IsLocalSystem().value_or(false), true);
  EXPECT_EQ(winsim::testing::RunAsUid(winsim::testing::kNobodyUid,
                                      [] { return IsLocalSystem().value_or(true) ? 1 : 0; }),
            0);
}

}  // namespace
}  // namespace windows
