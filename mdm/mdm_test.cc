#include "mdm/mdm.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/osapi/osapi.h"
#include "platform/win32.h"
#include "platform/windows/regkey.h"
#include "winsim/testing/temp_machine.h"

namespace mdm {
namespace {

constexpr char kGuid[] = "REG_SZ:6f1c2d3e-aaaa-bbbb-cccc-0123456789ab";
constexpr char kDashFree[] = "6F1C2D3EAAAABBBBCCCC0123456789AB";
constexpr char kCurrentVersion[] = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char kDeviceIdKey[] = "HKLM\\Software\\Microsoft\\Provisioning\\OMADM\\MDMDeviceID";

std::optional<std::string> StoredId() {
  auto key = windows::RegKey::Open(HKEY_LOCAL_MACHINE,
                                   WSTR("Software\\Microsoft\\Provisioning\\OMADM\\MDMDeviceID"),
                                   KEY_QUERY_VALUE);
  if (!key.ok()) return std::nullopt;
  auto v = key->ReadString(WSTR("DeviceClientId"));
  return v.ok() ? std::optional<std::string>(*v) : std::nullopt;
}

TEST(GetId, StoredOnWorkstationsOfWindows10AndLater) {
  struct Case {
    const char* what;
    bool server;
    const char* major;   // CurrentMajorVersionNumber, null to remove it
    const char* stored;  // DeviceClientId at the start, or null
    bool fails;
    std::string id;
    std::optional<std::string> stored_after;
  } cases[] = {
      {"first call stores the GUID", false, "REG_DWORD:10", nullptr, false, kDashFree, kDashFree},
      {"a stored id is kept", false, "REG_DWORD:10", "REG_SZ:ABC123", false, "ABC123", "ABC123"},
      {"an empty stored id is replaced", false, "REG_DWORD:10", "REG_SZ:", false, kDashFree,
       kDashFree},
      {"server edition", true, "REG_DWORD:10", nullptr, false, "", std::nullopt},
      {"Windows before 10", false, "REG_DWORD:6", nullptr, false, "", std::nullopt},
      {"version unreadable", false, nullptr, nullptr, true, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    winsim::InitOptions options;
    options.server = c.server;
    options.values["HKLM\\SOFTWARE\\Microsoft\\Cryptography"]["MachineGuid"] = kGuid;
    options.values[kCurrentVersion]["CurrentMajorVersionNumber"] = c.major ? c.major : "REG_SZ:x";
    if (c.stored != nullptr) options.values[kDeviceIdKey]["DeviceClientId"] = c.stored;
    winsim::testing::TempMachine machine(options);
    auto id = GetId();
    EXPECT_EQ(!id.ok(), c.fails);
    EXPECT_EQ(id.value_or(""), c.id);
    EXPECT_EQ(StoredId(), c.stored_after);
    EXPECT_EQ(GetId().value_or(""), c.id);  // the next call reads what the first left
    // Without a management id the device id is the machine GUID, dash-free.
    EXPECT_EQ(osapi::GetDeviceID(), c.id.empty() ? kDashFree : c.id);
  }
}

TEST(GetId, AnotherAccountCannotStoreTheId) {
  winsim::testing::TempMachine machine;
  int code = winsim::testing::RunAsUid(winsim::testing::kNobodyUid, [] {
    auto id = GetId();
    return !id.ok() && id.error().windows_code() == static_cast<uint32_t>(ERROR_ACCESS_DENIED) ? 0
                                                                                               : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(StoredId(), std::nullopt);
}

}  // namespace
}  // namespace mdm
