#include "cli/service_status.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "platform/brand/brand.h"
#include "winsim/scm/scm.h"
#include "winsim/testing/temp_machine.h"

namespace cli {
namespace {

using winsim::scm::RunState;

DWORD DeadPid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return static_cast<DWORD>(pid);
}

// Built once per brand: each build must ask for its own brand's service and no other.
TEST(CheckOstrelServiceStatusTest, AnswersTheBrandsServiceState) {
  const std::string own = brand::IsMarvalenAgent() ? "ostrel" : "TalvenorSvc";
  const std::string other = brand::IsMarvalenAgent() ? "TalvenorSvc" : "ostrel";
  EXPECT_EQ(OstrelServiceName(), own);
  const DWORD live = static_cast<DWORD>(getpid());
  struct Case {
    const char* label;
    std::optional<std::string> installed;  // the service entry written, if any
    std::optional<RunState> state;         // recorded for that service
    bool running;
  };
  const Case cases[] = {
      {"not installed", std::nullopt, std::nullopt, false},
      {"installed, never started", own, std::nullopt, false},
      {"running", own, RunState{SERVICE_RUNNING, live, SERVICE_ACCEPT_STOP}, true},
      {"start pending", own, RunState{SERVICE_START_PENDING, live, 0}, false},
      {"stop pending", own, RunState{SERVICE_STOP_PENDING, live, 0}, false},
      {"stopped", own, RunState{SERVICE_STOPPED, 0, 0}, false},
      {"recorded running, process gone", own, RunState{SERVICE_RUNNING, DeadPid(), 1}, false},
      {"only the other brand's service runs", other, RunState{SERVICE_RUNNING, live, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    winsim::testing::TempMachine machine;
    if (c.installed) {
      winsim::scm::ServiceEntry entry;
      entry.name = *c.installed;
      entry.image_path = "C:\\Program Files\\ostrel.exe";
      ASSERT_TRUE(winsim::scm::AddServiceEntry(entry).ok());
      if (c.state) {
        ASSERT_TRUE(winsim::scm::RecordRunState(*c.installed, *c.state).ok());
      }
    }
    EXPECT_EQ(CheckOstrelServiceStatus(), c.running);
  }
}

TEST(CheckOstrelServiceStatusTest, AnyAccountGetsTheTrueAnswer) {
  winsim::testing::TempMachine machine;
  winsim::scm::ServiceEntry entry;
  entry.name = OstrelServiceName();
  entry.image_path = "C:\\Program Files\\ostrel.exe";
  ASSERT_TRUE(winsim::scm::AddServiceEntry(entry).ok());
  ASSERT_TRUE(
      winsim::scm::RecordRunState(entry.name, {SERVICE_RUNNING, static_cast<DWORD>(getpid()), 1})
          .ok());
  EXPECT_EQ(winsim::testing::RunAsUid(winsim::testing::kNobodyUid,
                                      [] { return CheckOstrelServiceStatus() ? 0 : 1; }),
            0);
}

}  // namespace
}  // namespace cli
