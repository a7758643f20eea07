#include "platform/winapi/mdm.h"

#include <gtest/gtest.h>

#include <string>

#include "core/utf.h"
#include "platform/win32.h"
#include "winsim/mdm/mdm.h"
#include "winsim/testing/temp_machine.h"

namespace winapi {
namespace {

winsim::InitOptions WithMdm() {
  winsim::InitOptions options;
  options.mdm = true;
  return options;
}

void SetMdmValue(const WCHAR* name, DWORD type, const void* data, DWORD bytes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, winsim::kMdmKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes),
            ERROR_SUCCESS);
  RegCloseKey(key);
}
void SetResult(const WCHAR* name, uint32_t code) {
  SetMdmValue(name, REG_DWORD, &code, sizeof code);
}
void SetRegisteredUpn(const std::string& upn) {
  WString wide = core::Utf8ToUtf16(upn);
  SetMdmValue(WSTR("RegisteredUpn"), REG_SZ, wide.c_str(),
              static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR)));
}

TEST(MdmError, FoldsTheDeviceManagementFamiliesAndFallsBackToSystemMessages) {
  const std::string platform =
      "A specific platform (e.g. Windows) or version is not supported. The general fix for this "
      "error is to upgrade the device.";
  struct Case {
    uint32_t code;
    std::string text;
  } cases[] = {
      {0x80180014, platform},
      {0x80190014, platform},  // the 0x8019 family folds onto the table
      {0x80180001, "Invalid Schema , Message Format Error from server."},
      {0x80180031, "Mobile Device Management (MDM) is not configured."},
      {0x8018000c, "The access code is invalid."},  // a gap: the system's message for 12
      {0x8018002a, ""},                             // a gap whose low bits have no message
      {0x80070005, "Access is denied."},            // not folded
      {0x80070014, "The system cannot find the device specified."},  // 20, not the table's 0x14
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mdmError(c.code).text(), c.text) << std::hex << c.code;
  }
  EXPECT_EQ(getErrMesgForMdm(0x8018000c), "");
  EXPECT_EQ(getErrMesgForMdm(0x8018000a), "The device is already enrolled.");
}

TEST(MdmCalls, RegisterQueryAndUnregister) {
  winsim::testing::TempMachine machine(WithMdm());
  ASSERT_TRUE(MdmDllExist());
  EXPECT_EQ(IsManagementRegistrationAllowed().value_or(false), true);
  EXPECT_EQ(IsDeviceRegisteredWithManagement().value_or("?"), "");
  ASSERT_TRUE(RegisterDeviceWithManagement("client@tenant", "mdm.example.com", "tok").ok());
  EXPECT_EQ(IsDeviceRegisteredWithManagement().value_or("?"), "client@tenant");
  auto again = RegisterDeviceWithManagement("client@tenant", "mdm.example.com", "tok");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "The device is already enrolled.");
  // No enrollment id goes to the system: the computer's registration is removed.
  ASSERT_TRUE(UnregisterDeviceWithManagement(true).ok());
  EXPECT_EQ(IsDeviceRegisteredWithManagement().value_or("?"), "");
  EXPECT_EQ(UnregisterDeviceWithManagement(true).error().text(),
            "An invalid operation was attempted, such trying to enroll the same device twice or "
            "unenroll an unknown device.");

  SetResult(WSTR("AllowedResult"), 0x80180026);
  auto allowed = IsManagementRegistrationAllowed();
  ASSERT_FALSE(allowed.ok());
  EXPECT_EQ(allowed.error().text(),
            "Mobile Device Management (MDM) was blocked, possibly by Group Policy or the "
            "SetManagedExternally function.");
  DWORD no = 0;
  SetMdmValue(WSTR("AllowedResult"), REG_DWORD, &no, sizeof no);
  SetMdmValue(WSTR("Allowed"), REG_DWORD, &no, sizeof no);
  EXPECT_EQ(IsManagementRegistrationAllowed().value_or(true), false);
}

TEST(MdmCalls, TheUpnBufferGrowsUpToItsLimit) {
  winsim::testing::TempMachine machine(WithMdm());
  struct Case {
    size_t length;
    bool fits;
  } cases[] = {{255, true}, {300, true}, {25343, true}, {25344, false}};
  for (const auto& c : cases) {
    std::string upn(c.length, 'u');
    SetRegisteredUpn(upn);
    auto got = IsDeviceRegisteredWithManagement();
    if (c.fits) {
      ASSERT_TRUE(got.ok()) << c.length;
      EXPECT_EQ(*got, upn);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text(), "Not Enough buffer");
    }
  }
  SetResult(WSTR("RegisteredResult"), 0x80180010);
  EXPECT_EQ(IsDeviceRegisteredWithManagement().error().text(),
            "A network error occurred, such as DNS or a network timeout.");
}

}  // namespace
}  // namespace winapi
