#include "winsim/modules.h"

#include <gtest/gtest.h>

namespace {

TEST(ModulesTest, LoadAndResolve) {
  HMODULE k = LoadLibraryW(u"C:\\Windows\\System32\\KERNEL32.DLL");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(LoadLibraryW(u"kernel32"), k);
  auto proc = reinterpret_cast<DWORD (*)()>(
      reinterpret_cast<void (*)()>(GetProcAddress(k, "GetLastError")));
  ASSERT_NE(proc, nullptr);
  SetLastError(42);
  EXPECT_EQ(proc(), 42u);
  EXPECT_EQ(GetProcAddress(k, "NoSuchProcedure"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(LoadLibraryW(u"nosuch.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
