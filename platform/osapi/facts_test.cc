#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/osapi/osapi.h"
#include "platform/osapi/test_log.h"
#include "platform/windows/regkey.h"
#include "winsim/testing/temp_machine.h"

namespace osapi {
namespace {

using winsim::testing::TempMachine;

constexpr char kCurrentVersion[] = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char kTcpip[] = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
constexpr char kProductOptions[] = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\ProductOptions";
constexpr char kGuid[] = "REG_SZ:6f1c2d3e-aaaa-bbbb-cccc-0123456789ab";
constexpr char kDashFree[] = "6F1C2D3EAAAABBBBCCCC0123456789AB";

void DeleteValue(const WCHAR* key, const WCHAR* name) {
  auto k = windows::RegKey::Open(HKEY_LOCAL_MACHINE, key, KEY_SET_VALUE);
  ASSERT_TRUE(k.ok());
  ASSERT_EQ(RegDeleteValueW(k->get(), name), ERROR_SUCCESS);
}

TEST(MachineFacts, OperatingSystemName) {
  struct Case {
    bool server;
    bool drop_release_id;
    const char* want;
  } cases[] = {
      {false, false, "Windows 10 Pro Version 2009 (Build 19045)"},
      {true, false, "Windows Server 2019 Standard Version 1809 (Build 17763)"},
      {false, true, "Windows 10 Pro Version  (Build 19045)"},
  };
  for (const auto& c : cases) {
    winsim::InitOptions options;
    options.server = c.server;
    TempMachine machine(options);
    if (c.drop_release_id) {
      DeleteValue(WSTR("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"), WSTR("ReleaseId"));
    }
    EXPECT_EQ(GetOperatingSystemName(), c.want);
  }
  TempMachine machine;
  testing::TestLog log;
  ASSERT_EQ(
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, WSTR("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion")),
      ERROR_SUCCESS);
  EXPECT_EQ(GetOperatingSystemName(), "windows");
  EXPECT_TRUE(
      log.Has("Unable to open registry to determine OS name, defaulting to windows.  "
              "Error: The system cannot find the file specified."))
      << log.Text();
}

TEST(MachineFacts, JoinedDomainAndHostName) {
  struct Case {
    const char* what;
    std::optional<std::string> netbios, fqdn;
    std::map<std::string, std::string> tcpip;  // overrides
    const char* domain;
    const char* host;
    const char* logged;  // a line the call logs, or null
  } cases[] = {
      {"workgroup", std::nullopt, std::nullopt, {}, "", "ws1", nullptr},
      {"domain member", "CORP", "corp.example.com", {}, "CORP", "ws1.corp.example.com", nullptr},
      {"host name as stored",
       "CORP",
       "Corp.Example.com",
       {{"HostName", "REG_SZ:WS1-Main"}},
       "CORP",
       "WS1-Main.Corp.Example.com",
       nullptr},
      {"domain not a text",
       "CORP",
       "corp.example.com",
       {{"Domain", "REG_DWORD:1"}},
       "CORP",
       "ws1",
       "Failed to read Domain from registry, defaulting to ws1. Error: unexpected key value type"},
      {"host name not a text",
       "CORP",
       "corp.example.com",
       {{"HostName", "REG_DWORD:1"}},
       "CORP",
       "ws1",
       "Failed to read HostName from registry, defaulting to ws1. Error: unexpected key value "
       "type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    winsim::InitOptions options;
    options.computer = "ws1";
    options.domain_netbios = c.netbios;
    options.domain_fqdn = c.fqdn;
    for (const auto& [name, value] : c.tcpip) options.values[kTcpip][name] = value;
    TempMachine machine(options);
    testing::TestLog log;
    EXPECT_EQ(GetJoinedDomainNetbios().value_or("?"), c.domain);
    EXPECT_EQ(GetHostFqdn(), c.host);
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.Has(c.logged)) << log.Text();
    } else {
      EXPECT_EQ(log.Text().find("registry"), std::string::npos) << log.Text();
    }
  }
}

TEST(MachineFacts, DomainController) {
  struct Case {
    const char* product_type;  // null: value removed
    bool dc;
  } cases[] = {{"REG_SZ:WinNT", false},   {"REG_SZ:ServerNT", false}, {"REG_SZ:LanmanNT", true},
               {"REG_SZ:lanmanNT", true}, {"REG_DWORD:1", false},     {nullptr, false}};
  for (const auto& c : cases) {
    winsim::InitOptions options;
    if (c.product_type) options.values[kProductOptions]["ProductType"] = c.product_type;
    TempMachine machine(options);
    if (!c.product_type) {
      DeleteValue(WSTR("SYSTEM\\CurrentControlSet\\Control\\ProductOptions"), WSTR("ProductType"));
    }
    EXPECT_EQ(IsDomainController(), c.dc) << (c.product_type ? c.product_type : "none");
  }
}

TEST(MachineFacts, DeviceIdPrefersTheManagementId) {
  struct Case {
    bool server;
    const char* stored;
    const char* id;
  } cases[] = {
      {false, "REG_SZ:MDM-ID-1", "MDM-ID-1"},
      {false, nullptr, kDashFree},           // stored now as the management id
      {true, "REG_SZ:MDM-ID-1", kDashFree},  // servers have no management id
  };
  for (const auto& c : cases) {
    winsim::InitOptions options;
    options.server = c.server;
    options.values["HKLM\\SOFTWARE\\Microsoft\\Cryptography"]["MachineGuid"] = kGuid;
    if (c.stored) {
      options
          .values["HKLM\\Software\\Microsoft\\Provisioning\\OMADM\\MDMDeviceID"]["DeviceClientId"] =
          c.stored;
    }
    TempMachine machine(options);
    EXPECT_EQ(GetDeviceID(), c.id);
  }
  winsim::InitOptions options;
  options.server = true;
  TempMachine machine(options);
  DeleteValue(WSTR("SOFTWARE\\Microsoft\\Cryptography"), WSTR("MachineGuid"));
  EXPECT_EQ(GetDeviceID(), "");
}

}  // namespace
}  // namespace osapi
