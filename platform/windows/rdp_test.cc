#include "platform/windows/rdp.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/windows/regkey.h"
#include "winsim/testing/temp_machine.h"

namespace windows {
namespace {

constexpr char kTs[] = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server";
constexpr char kRdp[] =
    "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp";

std::optional<uint32_t> ReadBack(const WCHAR* key, const WCHAR* name) {
  auto k = RegKey::Open(HKEY_LOCAL_MACHINE, key, KEY_QUERY_VALUE);
  if (!k.ok()) return std::nullopt;
  auto v = k->ReadDword(name);
  return v.ok() ? std::optional<uint32_t>(*v) : std::nullopt;
}

TEST(RemoteDesktopSwitches, EarlierStateAndWrittenValue) {
  struct Case {
    const char* what;
    bool nla;            // which switch
    const char* seeded;  // value text, or null to remove the value
    bool on;             // the argument
    bool earlier;        // the result
    uint32_t written;
  } cases[] = {
      {"connections denied, allow", false, "REG_DWORD:1", true, false, 0},
      {"connections allowed, allow", false, "REG_DWORD:0", true, true, 0},
      {"value absent counts as allowed, deny", false, nullptr, false, true, 1},
      {"not a number counts as allowed", false, "REG_SZ:1", false, true, 1},
      {"NLA required, turn off", true, "REG_DWORD:1", false, true, 0},
      {"NLA absent, turn off", true, nullptr, false, false, 0},
      {"NLA off, require", true, "REG_DWORD:0", true, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    winsim::InitOptions options;
    const WCHAR* key =
        c.nla ? WSTR("SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp")
              : WSTR("SYSTEM\\CurrentControlSet\\Control\\Terminal Server");
    const WCHAR* name = c.nla ? WSTR("UserAuthentication") : WSTR("fDenyTSConnections");
    if (c.seeded != nullptr) {
      options.values[c.nla ? kRdp : kTs][c.nla ? "UserAuthentication" : "fDenyTSConnections"] =
          c.seeded;
    }
    winsim::testing::TempMachine machine(options);
    if (c.seeded == nullptr) {
      auto k = RegKey::Open(HKEY_LOCAL_MACHINE, key, KEY_SET_VALUE);
      ASSERT_TRUE(k.ok());
      ASSERT_EQ(RegDeleteValueW(k->get(), name), ERROR_SUCCESS);
    }
    auto earlier = c.nla ? SetNetworkLevelAuthentication(c.on) : SetTerminalServerConnection(c.on);
    ASSERT_TRUE(earlier.ok()) << earlier.error().text();
    EXPECT_EQ(*earlier, c.earlier);
    EXPECT_EQ(ReadBack(key, name), c.written);
  }
}

TEST(RemoteDesktopSwitches, AnotherAccountGetsTheOpenError) {
  winsim::testing::TempMachine machine;
  int code = winsim::testing::RunAsUid(winsim::testing::kNobodyUid, [] {
    auto a = SetTerminalServerConnection(true);
    auto b = SetNetworkLevelAuthentication(false);
    bool denied = !a.ok() && !b.ok() &&
                  a.error().windows_code() == static_cast<uint32_t>(ERROR_ACCESS_DENIED) &&
                  b.error().windows_code() == static_cast<uint32_t>(ERROR_ACCESS_DENIED);
    return denied ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadBack(WSTR("SYSTEM\\CurrentControlSet\\Control\\Terminal Server"),
                     WSTR("fDenyTSConnections")),
            1u);
}

}  // namespace
}  // namespace windows
