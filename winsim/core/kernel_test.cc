#include "winsim/core/kernel.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/utf.h"
#include "winsim/core/handles.h"

namespace {

TEST(KernelTest, LastErrorIsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD other = 0;
  std::thread([&] {
    other = GetLastError();
    SetLastError(ERROR_FILE_NOT_FOUND);
  }).join();
  EXPECT_EQ(other, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(KernelTest, HandlesCloseOnceAndStaleOnesAreRefused) {
  struct Probe : winsim::Object {
    int* closed;
    explicit Probe(int* c) : closed(c) {}
    void OnClose() override { ++*closed; }
  };
  int closed = 0;
  HANDLE h = winsim::InsertHandle(std::make_shared<Probe>(&closed));
  EXPECT_NE(winsim::LookupHandleAs<Probe>(h), nullptr);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(closed, 1);
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(0x12345)));
  EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
}

TEST(KernelTest, FormatMessageFromTheSystemTable) {
  LPWSTR text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, ERROR_ACCESS_DENIED, 0, reinterpret_cast<LPWSTR>(&text), 0,
                           nullptr);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(core::Utf16ZToUtf8(text), "Access is denied.\r\n");
  EXPECT_EQ(n, 19u);
  LocalFree(text);

  WCHAR small[4];
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, small, 4, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x12345678, 0, small, 4, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
}

}  // namespace
