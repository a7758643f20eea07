#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "core/utf.h"
#include "winsim/core/machine.h"
#include "winsim/registry/api.h"
#include "winsim/registry/registry.h"
#include "winsim/testing/temp_machine.h"
#include "winsim/tool/commands.h"

namespace winsim::registry {
namespace {

using testing::TempMachine;

// The value as reg.exe prints it ("REG_SZ hello"), or the status.
std::string Show(const char* key, const char* value) {
  HKEY k = nullptr;
  std::u16string path = core::Utf8ToUtf16(key);
  LSTATUS st = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &k);
  if (st != ERROR_SUCCESS) return "open error " + std::to_string(st);
  std::u16string name = core::Utf8ToUtf16(value);
  BYTE buf[1024];
  DWORD type = 0, size = sizeof(buf);
  st = RegQueryValueExW(k, name.c_str(), nullptr, &type, buf, &size);
  RegCloseKey(k);
  if (st != ERROR_SUCCESS) return "query error " + std::to_string(st);
  std::string out = std::string(TypeName(type)) + " ";
  if (type == REG_DWORD)
    return out + std::to_string(buf[0] | buf[1] << 8 | buf[2] << 16 | buf[3] << 24);
  if (type == REG_MULTI_SZ) {
    return out +
           core::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf), size / 2));
  }
  return out + core::Utf16BufferToUtf8(reinterpret_cast<const char16_t*>(buf), size / 2);
}

TEST(InitRegistryTest, WritesWhatTheSystemReads) {
  struct Case {
    bool server;
    std::vector<std::pair<std::string, std::string>> want;  // "key|value" -> shown
  };
  const std::string cv = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  const std::vector<Case> cases = {
      {false,
       {{cv + "|ProductName", "REG_SZ Windows 10 Pro"},
        {cv + "|InstallationType", "REG_SZ Client"},
        {cv + "|CurrentMajorVersionNumber", "REG_DWORD 10"},
        {cv + "|CurrentMinorVersionNumber", "REG_DWORD 0"},
        {cv + "|CurrentBuild", "REG_SZ 19045"},
        {"SYSTEM\\CurrentControlSet\\Control\\ProductOptions|ProductType", "REG_SZ WinNT"}}},
      {true,
       {{cv + "|ProductName", "REG_SZ Windows Server 2019 Standard"},
        {cv + "|InstallationType", "REG_SZ Server"},
        {cv + "|ReleaseId", "REG_SZ 1809"},
        {cv + "|CurrentBuildNumber", "REG_SZ 17763"},
        {"System\\CurrentControlSet\\Control\\ProductOptions|ProductType", "REG_SZ ServerNT"}}},
  };
  for (const auto& c : cases) {
    InitOptions options;
    options.server = c.server;
    options.computer = "Build-Agent-With-A-Long-Name";
    options.domain_fqdn = "corp.example.com";
    options.mdm = true;
    TempMachine machine(options);
    for (const auto& [where, shown] : c.want) {
      auto bar = where.find('|');
      EXPECT_EQ(Show(where.substr(0, bar).c_str(), where.substr(bar + 1).c_str()), shown) << where;
    }
    const std::string tcpip = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
    EXPECT_EQ(Show(tcpip.c_str(), "HostName"), "REG_SZ Build-Agent-With-A-Long-Name");
    EXPECT_EQ(Show(tcpip.c_str(), "Domain"), "REG_SZ corp.example.com");
    EXPECT_EQ(
        Show("SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName"),
        "REG_SZ BUILD-AGENT-WIT");
    EXPECT_EQ(Show((cv + "\\ProfileList\\S-1-5-18").c_str(), "ProfileImagePath"),
              "REG_EXPAND_SZ %systemroot%\\system32\\config\\systemprofile");
    EXPECT_EQ(Show("SYSTEM\\CurrentControlSet\\Control\\Terminal Server", "fDenyTSConnections"),
              "REG_DWORD 1");
    EXPECT_EQ(Show("SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp",
                   "UserAuthentication"),
              "REG_DWORD 1");
    EXPECT_EQ(Show("SOFTWARE\\Winsim", "MdmPresent"), "REG_DWORD 1");
    EXPECT_EQ(Show("SOFTWARE\\Winsim", "NcryptPresent"), "REG_DWORD 1");
    EXPECT_TRUE(std::regex_match(Show("SOFTWARE\\Microsoft\\Cryptography", "MachineGuid"),
                                 std::regex("REG_SZ [0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                            "[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  }
}

TEST(InitRegistryTest, EachMachineGetsItsOwnGuid) {
  std::string first, second;
  {
    TempMachine m;
    first = Show("SOFTWARE\\Microsoft\\Cryptography", "MachineGuid");
  }
  {
    TempMachine m;
    second = Show("SOFTWARE\\Microsoft\\Cryptography", "MachineGuid");
  }
  EXPECT_NE(first, second);
}

TEST(InitRegistryTest, OverridesReplaceDefaults) {
  InitOptions options;
  options.values["HKLM\\SYSTEM\\CurrentControlSet\\Control\\ProductOptions"]["ProductType"] =
      "REG_SZ:LanmanNT";
  options.values["HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"]
                ["CurrentMajorVersionNumber"] = "REG_DWORD:0x6";
  options.values["HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\New"]["List"] = "REG_MULTI_SZ:a\\0b";
  TempMachine machine(options);
  EXPECT_EQ(Show("SYSTEM\\CurrentControlSet\\Control\\ProductOptions", "ProductType"),
            "REG_SZ LanmanNT");
  EXPECT_EQ(Show("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentMajorVersionNumber"),
            "REG_DWORD 6");
  EXPECT_EQ(Show("SOFTWARE\\Policies\\New", "List"), std::string("REG_MULTI_SZ a\0b\0\0", 18));
}

TEST(InitRegistryTest, RefusesWhatItCannotDo) {
  char tmpl[] = "/tmp/winsim-init-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  struct Case {
    const char* what;
    InitOptions options;
  };
  // A root store to trust is the certificate store's step (winsim/certstore), not this one.
  std::vector<Case> cases(2);
  cases[0] = {"a bad value", {}};
  cases[0].options.values["HKLM\\SOFTWARE\\X"]["v"] = "REG_DWORD:4294967296";
  cases[1] = {"an unknown root", {}};
  cases[1].options.values["HKXX\\SOFTWARE\\X"]["v"] = "REG_SZ:x";
  for (size_t i = 0; i < cases.size(); ++i) {
    auto root = std::filesystem::path(tmpl) / std::to_string(i);
    SetRootForTesting(root);
    ASSERT_TRUE(InitAccounts(cases[i].options).ok());
    ASSERT_TRUE(InitLayout(cases[i].options).ok());
    EXPECT_FALSE(InitRegistry(cases[i].options).ok()) << cases[i].what;
  }
  std::filesystem::remove_all(tmpl);
}

TEST(TypedValueTest, ParsesTheStoredBytes) {
  struct Case {
    const char* text;
    bool ok;
    DWORD type;
    std::vector<BYTE> data;
  };
  const std::vector<Case> cases = {
      {"REG_SZ:ab", true, REG_SZ, {'a', 0, 'b', 0, 0, 0}},
      {"reg_sz:", true, REG_SZ, {0, 0}},
      {"REG_SZ:a:b", true, REG_SZ, {'a', 0, ':', 0, 'b', 0, 0, 0}},
      {"REG_EXPAND_SZ:%x%", true, REG_EXPAND_SZ, {'%', 0, 'x', 0, '%', 0, 0, 0}},
      {"REG_DWORD:16", true, REG_DWORD, {16, 0, 0, 0}},
      {"REG_DWORD:0x10", true, REG_DWORD, {16, 0, 0, 0}},
      {"REG_DWORD:0xFFFFFFFF", true, REG_DWORD, {255, 255, 255, 255}},
      {"REG_DWORD:4294967296", false, 0, {}},
      {"REG_DWORD:-1", false, 0, {}},
      {"REG_DWORD:", false, 0, {}},
      {"REG_QWORD:0x0102030405060708", true, REG_QWORD, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"REG_QWORD:18446744073709551616", false, 0, {}},
      {"REG_BINARY:00ff10", true, REG_BINARY, {0, 255, 16}},
      {"REG_BINARY:0", false, 0, {}},
      {"REG_BINARY:zz", false, 0, {}},
      {"REG_MULTI_SZ:a\\0b", true, REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {"REG_MULTI_SZ:a\\0\\0b", false, 0, {}},
      {"REG_MULTI_SZ:", true, REG_MULTI_SZ, {0, 0}},
      {"REG_WHATEVER:1", false, 0, {}},
      {"no colon", false, 0, {}},
  };
  for (const auto& c : cases) {
    auto v = ParseTypedValue(c.text);
    ASSERT_EQ(v.ok(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(v->type, c.type) << c.text;
    EXPECT_EQ(v->data, c.data) << c.text;
  }
}

// Runs `winsim reg ARGS` in a child and returns what it printed and its exit status.
std::pair<std::string, int> Reg(const tool::Args& args, const std::string& input = "") {
  char out_path[] = "/tmp/winsim-reg-out-XXXXXX";
  int out_fd = mkstemp(out_path);
  char in_path[] = "/tmp/winsim-reg-in-XXXXXX";
  int in_fd = mkstemp(in_path);
  (void)!write(in_fd, input.data(), input.size());
  lseek(in_fd, 0, SEEK_SET);
  int code = testing::RunInChild([&] {
    dup2(out_fd, 1);
    dup2(out_fd, 2);
    dup2(in_fd, 0);
    return tool::RegCommand(args);
  });
  std::string out;
  char buf[4096];
  lseek(out_fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(out_fd, buf, sizeof(buf))) > 0) out.append(buf, n);
  close(out_fd);
  close(in_fd);
  unlink(out_path);
  unlink(in_path);
  return {out, code};
}

TEST(RegCommandTest, AddQueryDeleteAsRegExe) {
  TempMachine machine;
  using R = std::pair<std::string, int>;
  const char* done = "The operation completed successfully.\n";
  EXPECT_EQ(Reg({"add", "HKLM\\SOFTWARE\\App", "/v", "Name", "/t", "REG_SZ", "/d", "x y"}),
            R(done, 0));
  EXPECT_EQ(Reg({"add", "HKLM\\SOFTWARE\\App", "/v", "Count", "/t", "REG_DWORD", "/d", "26"}),
            R(done, 0));
  EXPECT_EQ(Reg({"add", "hklm\\SOFTWARE\\App\\Sub", "/f"}), R(done, 0));
  EXPECT_EQ(Reg({"query", "HKLM\\SOFTWARE\\App"}), R("\nHKEY_LOCAL_MACHINE\\SOFTWARE\\App\n"
                                                     "    Name    REG_SZ    x y\n"
                                                     "    Count    REG_DWORD    0x1a\n"
                                                     "\n"
                                                     "HKEY_LOCAL_MACHINE\\SOFTWARE\\App\\Sub\n",
                                                     0));
  EXPECT_EQ(Reg({"query", "HKLM\\SOFTWARE\\App", "/v", "count"}),
            R("\nHKEY_LOCAL_MACHINE\\SOFTWARE\\App\n    count    REG_DWORD    0x1a\n\n", 0));
  // Overwriting asks unless /f is given; a "no" keeps the value.
  auto asked =
      Reg({"add", "HKLM\\SOFTWARE\\App", "/v", "Count", "/t", "REG_DWORD", "/d", "1"}, "no\n");
  EXPECT_THAT(asked.first, ::testing::HasSubstr("Value Count exists, overwrite(Yes/No)?"));
  EXPECT_EQ(
      Reg({"add", "HKLM\\SOFTWARE\\App", "/v", "Bin", "/t", "REG_BINARY", "/d", "0aFF", "/f"}),
      R(done, 0));
  EXPECT_EQ(Reg({"query", "HKLM\\SOFTWARE\\App", "/v", "Bin"}).first,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\App\n    Bin    REG_BINARY    0AFF\n\n");
  EXPECT_EQ(Reg({"query", "HKLM\\SOFTWARE\\App", "/v", "Count"}).first,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\App\n    Count    REG_DWORD    0x1a\n\n");
  EXPECT_EQ(Reg({"delete", "HKLM\\SOFTWARE\\App", "/v", "Name", "/f"}), R(done, 0));
  EXPECT_EQ(Reg({"query", "HKLM\\SOFTWARE\\App", "/v", "Name"}),
            R("ERROR: The system was unable to find the specified registry key or value.\n", 1));
  EXPECT_EQ(Reg({"delete", "HKLM\\SOFTWARE\\App", "/f"}), R(done, 0));
  EXPECT_EQ(Reg({"query", "HKLM\\SOFTWARE\\App"}).second, 1);
  EXPECT_EQ(Reg({"add", "HKLM\\SOFTWARE\\App", "/v"}).second, 1);
  EXPECT_EQ(Reg({"add", "HKXX\\SOFTWARE\\App"}).second, 1);
  // Another account is refused as reg.exe would be, and so is an administrator unelevated;
  // elevated, an administrator that is not the local system account writes HKLM.
  auto add = [&] {
    auto r = Reg({"add", "HKLM\\SOFTWARE\\Marvalen\\Agent", "/v", "X", "/d", "y", "/f"});
    if (r == R(done, 0)) return 0;
    return r == R("ERROR: Access is denied.\n", 1) ? 1 : 2;
  };
  const testing::Administrator admin = testing::AddAdministrator("opsadmin", 4343);
  EXPECT_EQ(testing::RunAsUid(testing::kNobodyUid, add), 1);
  EXPECT_EQ(testing::RunAsUid(admin.uid, add), 1);
  EXPECT_EQ(testing::RunAsUid(admin.uid, add, admin.elevated), 0);
}

}  // namespace
}  // namespace winsim::registry
