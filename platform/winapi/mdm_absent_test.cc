// A computer without the library. In a process of its own: a library that loaded once stays
// loaded for the process.
#include <gtest/gtest.h>

#include "platform/winapi/mdm.h"
#include "winsim/testing/temp_machine.h"

namespace winapi {
namespace {

TEST(MdmCalls, WithoutTheLibraryEveryCallFails) {
  winsim::testing::TempMachine machine;  // made without MDMRegistration.dll
  EXPECT_FALSE(MdmDllExist());
  EXPECT_FALSE(IsManagementRegistrationAllowed().ok());
  EXPECT_FALSE(IsDeviceRegisteredWithManagement().ok());
  EXPECT_FALSE(RegisterDeviceWithManagement("a@b", "host", "token").ok());
  auto st = UnregisterDeviceWithManagement(true);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().windows_code(), 126u);
}

}  // namespace
}  // namespace winapi
