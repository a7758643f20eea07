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

TEST(SystemOnlyFile, MadeOnceClosedToOthersAndKept) {
  winsim::testing::TempMachine machine;
  const fs::path file = common::NativePath("C:\\ProgramData\\Test\\Secret\\s.bin");
  auto absent = ReadSystemOnlyFile(file, kData.size());
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().windows_code(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));

  ASSERT_EQ(CreateSystemOnlyFile(file, kData).value_or(false), true);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms::owner_all);
  // A second maker keeps the first one's file and leaves no candidate behind.
  auto again = CreateSystemOnlyFile(file, std::vector<uint8_t>{9, 9, 9, 9});
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_FALSE(*again);
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
  EXPECT_EQ(ReadSystemOnlyFile(file, kData.size()).value_or(std::vector<uint8_t>{}), kData);

  int child = winsim::testing::RunAsUid(winsim::testing::kNobodyUid, [&] {
    auto read = ReadSystemOnlyFile(file, kData.size());
    return !read.ok() && read.error().windows_code() == static_cast<uint32_t>(ERROR_ACCESS_DENIED)
               ? 0
               : 1;
  });
  EXPECT_EQ(child, 0);
}

TEST(SystemOnlyFile, RefusesWhatIsNotProtected) {
  winsim::testing::TempMachine machine;
  const fs::path folder = common::NativePath("C:\\ProgramData\\Test");
  fs::create_directories(folder);
  const fs::path good = folder / "good.bin";
  ASSERT_TRUE(CreateSystemOnlyFile(good, kData).ok());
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
    EXPECT_FALSE(ReadSystemOnlyFile(c.make(), c.size).ok());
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
