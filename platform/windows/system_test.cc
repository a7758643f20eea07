#include "platform/windows/system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "platform/win32.h"
#include "winsim/testing/temp_machine.h"

namespace windows {
namespace {

constexpr char kCurrentVersion[] = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

TEST(MachineGuid, AsStoredAndDashFree) {
  winsim::InitOptions options;
  options.values["HKLM\\SOFTWARE\\Microsoft\\Cryptography"]["MachineGuid"] =
      "REG_SZ:6f1c2d3e-aaaa-bbbb-cccc-0123456789ab";
  winsim::testing::TempMachine machine(options);
  EXPECT_EQ(GetMachineGuid(false).value_or("?"), "6f1c2d3e-aaaa-bbbb-cccc-0123456789ab");
  EXPECT_EQ(GetMachineGuid(true).value_or("?"), "6F1C2D3EAAAABBBBCCCC0123456789AB");
}

TEST(Version, SeededMachines) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> values;
    WindowsVersion expected;
  };
  const Case cases[] = {
      {"Windows 10",
       {{"CurrentBuild", "REG_SZ:19045"},
        {"CurrentMajorVersionNumber", "REG_DWORD:10"},
        {"CurrentMinorVersionNumber", "REG_DWORD:0"}},
       {10, 0, "19045"}},
      {"other numbers",
       {{"CurrentBuild", "REG_SZ:22631"},
        {"CurrentMajorVersionNumber", "REG_DWORD:0x0b"},
        {"CurrentMinorVersionNumber", "REG_DWORD:2"}},
       {11, 2, "22631"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    winsim::InitOptions options;
    options.values[kCurrentVersion] = c.values;
    winsim::testing::TempMachine machine(options);
    auto version = GetVersion();
    ASSERT_TRUE(version.ok()) << version.error().text();
    EXPECT_EQ(version->major, c.expected.major);
    EXPECT_EQ(version->minor, c.expected.minor);
    EXPECT_EQ(version->build, c.expected.build);
  }
}

void DeleteCurrentVersionValue(const WCHAR* name) {
  HKEY key = nullptr;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"), 0,
                    KEY_SET_VALUE, &key),
      ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, name), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(Version, MissingMajorNumberFails) {
  winsim::testing::TempMachine machine;
  DeleteCurrentVersionValue(WSTR("CurrentMajorVersionNumber"));
  auto version = GetVersion();
  ASSERT_FALSE(version.ok());
  EXPECT_EQ(version.error().windows_code(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
}

TEST(Workstation, SeededMachines) {
  struct Case {
    const char* name;
    bool server;
    std::optional<std::string> installation_type;  // none: the machine's default
    bool workstation;
  };
  const Case cases[] = {
      {"workstation", false, std::nullopt, true},
      {"server", true, std::nullopt, false},
      {"upper case", true, "REG_SZ:CLIENT", true},
      {"lower case", true, "REG_SZ:client", true},
      {"server core", false, "REG_SZ:Server Core", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    winsim::InitOptions options;
    options.server = c.server;
    if (c.installation_type)
      options.values[kCurrentVersion]["InstallationType"] = *c.installation_type;
    winsim::testing::TempMachine machine(options);
    EXPECT_EQ(IsWorkstation(), c.workstation);
  }
  winsim::testing::TempMachine machine;
  DeleteCurrentVersionValue(WSTR("InstallationType"));
  EXPECT_FALSE(IsWorkstation()) << "a missing value";
}

TEST(SubFiles, FilesAndFolders) {
  winsim::testing::TempMachine machine;
  auto dir = machine.root() / "C" / "ProgramData" / "Certs";
  std::filesystem::create_directories(dir / "old");
  std::ofstream(dir / "a.pfx") << "x";
  std::ofstream(dir / "b.pfx") << "y";

  auto files = GetSubFiles("C:\\ProgramData\\Certs", false);
  ASSERT_TRUE(files.ok()) << files.error().text();
  std::sort(files->begin(), files->end());
  EXPECT_EQ(*files, (std::vector<std::string>{"a.pfx", "b.pfx"}));
  auto all = GetSubFiles("c:/programdata/certs", true);
  ASSERT_TRUE(all.ok());
  std::sort(all->begin(), all->end());
  EXPECT_EQ(*all, (std::vector<std::string>{"a.pfx", "b.pfx", "old"}));

  auto missing = GetSubFiles("C:\\ProgramData\\None", true);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().windows_code(), static_cast<uint32_t>(ERROR_PATH_NOT_FOUND));
}

TEST(ProcessName, OwnAndUnopenable) {
  winsim::testing::TempMachine machine;
  std::string exe(4096, '\0');
  exe.resize(static_cast<size_t>(readlink("/proc/self/exe", exe.data(), exe.size())));
  std::replace(exe.begin(), exe.end(), '/', '\\');
  EXPECT_EQ(GetProcessNameById(GetCurrentProcessId()).value_or(""), "Z:" + exe);

  auto none = GetProcessNameById(0);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().windows_code(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));

  DWORD root_pid = GetCurrentProcessId();
  int status = winsim::testing::RunAsUid(winsim::testing::kNobodyUid, [&] {
    auto name = GetProcessNameById(root_pid);
    return !name.ok() && name.error().windows_code() == ERROR_ACCESS_DENIED ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace windows
