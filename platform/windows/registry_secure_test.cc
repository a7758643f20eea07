#include "platform/windows/registry_secure.h"

#include <gtest/gtest.h>

#include <string>

#include "winsim/testing/temp_machine.h"

namespace windows {
namespace {

constexpr std::string_view kAdminsOnly = "D:PAI(A;CI;KA;;;BA)";

// What another account gets when it opens HKLM\<path> for reading, from a child under uid 65534.
LSTATUS OpenAsNobody(const WString& path) {
  int status = winsim::testing::RunAsUid(winsim::testing::kNobodyUid, [&] {
    HKEY key = nullptr;
    LSTATUS st = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
    if (st == ERROR_SUCCESS) RegCloseKey(key);
    return st == ERROR_SUCCESS ? 0 : st == ERROR_ACCESS_DENIED ? 1 : 2;
  });
  return status == 0 ? ERROR_SUCCESS : status == 1 ? ERROR_ACCESS_DENIED : LSTATUS(-1);
}

void Close(const core::Result<SecureRegKey>& r) {
  if (r.ok() && r->key != nullptr) RegCloseKey(r->key);
}

TEST(CreateSecureRegKey, DescriptorOnlyOnAKeyItCreates) {
  winsim::testing::TempMachine machine;
  struct Case {
    const char* what;
    bool exists_before;
    std::string_view sddl;
    bool want_opened_existing;
    LSTATUS want_other_account;
  };
  const Case cases[] = {
      {"new key gets the descriptor", false, kAdminsOnly, false, ERROR_ACCESS_DENIED},
      {"existing key keeps its own", true, kAdminsOnly, true, ERROR_SUCCESS},
      {"new key without descriptor inherits", false, "", false, ERROR_SUCCESS},
      {"existing key without descriptor", true, "", true, ERROR_SUCCESS},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WString path = WSTR("SOFTWARE\\SecureKeyTest") + WString(1, WCHAR(WSTR('A') + n++));
    if (c.exists_before) {
      HKEY plain = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr,
                                REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &plain, nullptr),
                ERROR_SUCCESS);
      RegCloseKey(plain);
      ASSERT_EQ(OpenAsNobody(path), ERROR_SUCCESS);
    }
    auto made = CreateSecureRegKey(HKEY_LOCAL_MACHINE, path, KEY_WRITE | KEY_READ, c.sddl);
    ASSERT_TRUE(made.ok()) << made.error().text();
    EXPECT_NE(made->key, nullptr);
    EXPECT_EQ(made->opened_existing, c.want_opened_existing);
    // The handle is usable with the access asked for, whatever the descriptor.
    const WCHAR value[] = WSTR("v");
    const BYTE data[4] = {1, 0, 0, 0};
    EXPECT_EQ(RegSetValueExW(made->key, value, 0, REG_DWORD, data, sizeof(data)), ERROR_SUCCESS);
    Close(made);
    EXPECT_EQ(OpenAsNobody(path), c.want_other_account);

    // A second call finds the key and leaves it as the first one made it.
    auto again = CreateSecureRegKey(HKEY_LOCAL_MACHINE, path, KEY_READ, "D:P(A;;KA;;;WD)");
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->opened_existing);
    Close(again);
    EXPECT_EQ(OpenAsNobody(path), c.want_other_account);
  }
}

TEST(CreateSecureRegKey, ContainerInheritReachesSubkeys) {
  winsim::testing::TempMachine machine;
  auto top =
      CreateSecureRegKey(HKEY_LOCAL_MACHINE, WSTR("SOFTWARE\\SecureTop"), KEY_WRITE, kAdminsOnly);
  ASSERT_TRUE(top.ok());
  Close(top);
  auto sub =
      CreateSecureRegKey(HKEY_LOCAL_MACHINE, WSTR("SOFTWARE\\SecureTop\\Sub"), KEY_WRITE, "");
  ASSERT_TRUE(sub.ok());
  EXPECT_FALSE(sub->opened_existing);
  Close(sub);
  EXPECT_EQ(OpenAsNobody(WSTR("SOFTWARE\\SecureTop\\Sub")), ERROR_ACCESS_DENIED);
}

TEST(CreateSecureRegKey, MalformedDescriptorCreatesNothing) {
  winsim::testing::TempMachine machine;
  auto made = CreateSecureRegKey(HKEY_LOCAL_MACHINE, WSTR("SOFTWARE\\SecureBad"), KEY_WRITE,
                                 "D:(A;;NOTARIGHT;;;BA)");
  ASSERT_FALSE(made.ok());
  EXPECT_TRUE(made.error().FindWindowsCode().has_value());
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("SOFTWARE\\SecureBad"), 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace windows
