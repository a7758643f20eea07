#include "winsim/core/kernel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/utf.h"
#include "winsim/core/boot.h"
#include "winsim/core/handles.h"
#include "winsim/testing/temp_machine.h"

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

namespace {

TEST(KernelTest, TheTickCountCountsFromTheMachinesRecordedStart) {
  winsim::testing::TempMachine machine;
  using namespace std::chrono_literals;
  ASSERT_TRUE(winsim::RecordBoot(5min).ok());
  ULONGLONG ticks = GetTickCount64();
  EXPECT_GE(ticks, 300000u);
  EXPECT_LT(ticks, 300000u + 60000u);
  EXPECT_LT(GetTickCount() - static_cast<DWORD>(ticks), 60000u);
  ASSERT_TRUE(winsim::RecordBoot(20s).ok());
  EXPECT_LT(GetTickCount(), 30000u);
  EXPECT_FALSE(winsim::RecordBoot(-1s).ok());
  // Without a record the machine started with the host.
  std::filesystem::remove(machine.root() / "boot");
  std::ifstream uptime("/proc/uptime");
  double seconds = 0;
  uptime >> seconds;
  EXPECT_NEAR(static_cast<double>(GetTickCount64()), seconds * 1000, 5000);
}

}  // namespace
