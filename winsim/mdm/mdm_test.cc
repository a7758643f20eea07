#include "winsim/mdm/mdm.h"

#include <gtest/gtest.h>

#include <string>

#include "winsim/core/kernel.h"
#include "winsim/mdm/api.h"
#include "winsim/registry/api.h"
#include "winsim/testing/temp_machine.h"

namespace winsim {
namespace {

void SetDword(const char16_t* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMdmKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(
      RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
      ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(MdmTest, PresenceFollowsTheMachine) {
  {
    testing::TempMachine machine;
    EXPECT_FALSE(MdmModulePresent());
  }
  InitOptions with_mdm;
  with_mdm.mdm = true;
  testing::TempMachine machine(with_mdm);
  EXPECT_TRUE(MdmModulePresent());
}

TEST(MdmTest, RegisterQueryUnregister) {
  testing::TempMachine machine;
  BOOL registered = TRUE;
  WCHAR upn[64];
  EXPECT_EQ(IsDeviceRegisteredWithManagement(&registered, 64, upn), S_OK);
  EXPECT_FALSE(registered);

  EXPECT_EQ(RegisterDeviceWithManagement(u"ann@example.com", u"mdm.example.com", u"token"), S_OK);
  EXPECT_EQ(RegisterDeviceWithManagement(u"ann@example.com", u"mdm.example.com", u"token"),
            static_cast<HRESULT>(0x8018000a));
  EXPECT_EQ(IsDeviceRegisteredWithManagement(&registered, 64, upn), S_OK);
  EXPECT_TRUE(registered);
  EXPECT_EQ(std::u16string(upn), u"ann@example.com");
  // A buffer one character short asks for more.
  EXPECT_EQ(IsDeviceRegisteredWithManagement(&registered, 15, upn),
            HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));

  EXPECT_EQ(UnregisterDeviceWithManagement(nullptr), S_OK);
  EXPECT_EQ(IsDeviceRegisteredWithManagement(&registered, 64, upn), S_OK);
  EXPECT_FALSE(registered);
}

TEST(MdmTest, ScriptedResultsAndTheAllowedSwitch) {
  testing::TempMachine machine;
  BOOL allowed = FALSE;
  EXPECT_EQ(IsManagementRegistrationAllowed(&allowed), S_OK);
  EXPECT_TRUE(allowed);
  SetDword(u"Allowed", 0);
  EXPECT_EQ(IsManagementRegistrationAllowed(&allowed), S_OK);
  EXPECT_FALSE(allowed);
  SetDword(u"RegisterResult", 0x80180014);
  EXPECT_EQ(RegisterDeviceWithManagement(u"a@b", u"host", u"t"), static_cast<HRESULT>(0x80180014));
}

TEST(MdmTest, OnlyAnAdministratorRegisters) {
  testing::TempMachine machine;
  int code = testing::RunAsUid(testing::kNobodyUid, [] {
    return RegisterDeviceWithManagement(u"a@b", u"host", u"t") == E_ACCESSDENIED ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace winsim
