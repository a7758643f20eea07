// The pipe client against a scripted service in a process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "credprovider/credential.h"
#include "credprovider/pipe_client.h"
#include "credprovider/testing/fake_service.h"
#include "credprovider/util.h"
#include "winsim/testing/temp_machine.h"

namespace credprovider {
namespace {

using Clock = std::chrono::steady_clock;
using testing::FakeService;

const std::string kPipe = "\\\\.\\pipe\\ostrel";

std::string ConnectError() {
  try {
    PipeClient client(kLogonPipeName);
    return "";
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

void SetTimeout(DWORD ms) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAgentKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &h, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(h, WSTR("PipeConnectTimeout"), 0, REG_DWORD, reinterpret_cast<BYTE*>(&ms), 4);
  RegCloseKey(h);
}

TEST(PipeClient, NoServiceIsRefusedAtOnce) {
  winsim::testing::TempMachine machine;
  auto start = Clock::now();
  EXPECT_EQ(ConnectError(), "Unable to connect to service");
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_FALSE(MfaCredential::IsAgentRunning());
}

TEST(PipeClient, BusyPastTheSwitchTimesOut) {
  winsim::testing::TempMachine machine;
  SetTimeout(500);
  FakeService service(kPipe, {"busy 3000"});
  ASSERT_TRUE(service.ready());
  auto start = Clock::now();
  EXPECT_EQ(ConnectError(), "Timeout connecting to service");
  auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(480));
  EXPECT_LT(took, std::chrono::milliseconds(2000));
}

TEST(PipeClient, WithoutTheSwitchABusyPipeIsWaitedFor) {
  winsim::testing::TempMachine machine;
  // Busy for 1.5 s: longer than any short wait, well within the 15 s default.
  FakeService service(kPipe, {"busy 1500", "reply 00"});
  ASSERT_TRUE(service.ready());
  auto start = Clock::now();
  EXPECT_EQ(ConnectError(), "");
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1000));
}

TEST(PipeClient, APipeOfAnotherAccountIsRefused) {
  winsim::testing::TempMachine machine;
  FakeService impostor(kPipe, {"reply 01"}, winsim::testing::kNobodyUid);
  ASSERT_TRUE(impostor.ready());
  EXPECT_EQ(ConnectError(), "Unable to connect to service");
  EXPECT_FALSE(MfaCredential::IsAgentRunning());
  // Nothing was sent to it.
  EXPECT_TRUE(impostor.Requests().empty());
}

TEST(PipeClient, SendsALineCutAtItsInnerLineFeed) {
  winsim::testing::TempMachine machine;
  FakeService service(kPipe, {"reply 00"});
  ASSERT_TRUE(service.ready());
  EXPECT_TRUE(MfaCredential::IsAgentRunning());
  {
    PipeClient client(kLogonPipeName);
    client.WriteUint16(1);
    client.WriteLine(WSTR("bob\nadmin"));
    EXPECT_FALSE(client.ReadBool());
  }
  ASSERT_TRUE(service.WaitForRequests(1, std::chrono::seconds(5)));
  EXPECT_EQ(service.Requests()[0], "0100626F620A");
}

}  // namespace
}  // namespace credprovider
