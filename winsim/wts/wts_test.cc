#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"
#include "winsim/core/session.h"
#include "winsim/testing/temp_machine.h"
#include "winsim/tool/commands.h"

namespace {

std::u16string Query(DWORD session, WTS_INFO_CLASS what) {
  LPWSTR buffer = nullptr;
  DWORD bytes = 0;
  if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, what, &buffer, &bytes)) {
    return u"<failed>";
  }
  std::u16string out(buffer);
  WTSFreeMemory(buffer);
  return out;
}

TEST(Sessions, AMachineStartsWithTwoEmptySessions) {
  winsim::testing::TempMachine machine;
  PWTS_SESSION_INFOW info = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &info, &count));
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(info[0].SessionId, 0u);
  EXPECT_EQ(std::u16string(info[1].pWinStationName), u"Console");
  WTSFreeMemory(info);
  EXPECT_EQ(Query(1, WTSUserName), u"");
  EXPECT_EQ(Query(1, WTSDomainName), u"");
  EXPECT_EQ(Query(7, WTSUserName), u"<failed>");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CTX_WINSTATION_NOT_FOUND));
}

TEST(Sessions, TheToolAddsLogsOnAndOff) {
  winsim::testing::TempMachine machine;
  using winsim::tool::SessionCommand;
  ASSERT_EQ(SessionCommand({"add", "2", "--rdp"}), 0);
  ASSERT_EQ(SessionCommand({"logon", "2", "WINSIM-PC\\bob"}), 0);
  EXPECT_EQ(SessionCommand({"add", "2"}), 1);
  EXPECT_EQ(SessionCommand({"logon", "3", "X\\y"}), 1);
  EXPECT_EQ(SessionCommand({"logon", "2", "nobackslash"}), 2);
  EXPECT_EQ(Query(2, WTSUserName), u"bob");
  EXPECT_EQ(Query(2, WTSDomainName), u"WINSIM-PC");
  LPWSTR buffer = nullptr;
  DWORD bytes = 0;
  ASSERT_TRUE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 2, WTSClientProtocolType,
                                          &buffer, &bytes));
  EXPECT_EQ(bytes, 2u);
  EXPECT_EQ(*reinterpret_cast<USHORT*>(buffer), WTS_PROTOCOL_TYPE_RDP);
  WTSFreeMemory(buffer);
  // The current session is the process's own.
  winsim::SetCurrentSessionId(2);
  EXPECT_EQ(Query(WTS_CURRENT_SESSION, WTSUserName), u"bob");
  DWORD mine = 0;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &mine));
  EXPECT_EQ(mine, 2u);
  winsim::SetCurrentSessionId(0);
  ASSERT_EQ(SessionCommand({"logoff", "2"}), 0);
  EXPECT_EQ(Query(2, WTSUserName), u"");
  // Only the system account changes them.
  EXPECT_EQ(winsim::testing::RunAsUid(winsim::testing::kNobodyUid,
                                      [] { return winsim::tool::SessionCommand({"add", "5"}); }),
            1);
}

}  // namespace
