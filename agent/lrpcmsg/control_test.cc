#include "agent/lrpcmsg/control.h"

#include <string>

#include "gtest/gtest.h"
#include "lrpc/session.h"
#include "platform/logging/logging.h"
#include "platform/logging/testing/log_capture.h"
#include "rest/restclient/info/agentinfo.h"
#include "winsim/testing/temp_machine.h"

namespace agent {
namespace {

class NoCaller : public lrpc::SessionCtxtBase {
 public:
  explicit NoCaller(bool admin = false) : admin_(admin) {}
  core::Result<int32_t> GetProcessId() const override { return 0; }
  core::Result<std::string> GetProgram() const override { return std::string(); }
  core::Result<bool> IsPrivileged() const override { return admin_; }

 private:
  bool admin_;
};

lrpc::ValueList Call(const LrpcMsgMap& table, uint16_t id, const lrpc::ValueList& values = {},
                     bool admin = false) {
  NoCaller ctx(admin);
  auto reply = table.at(id).Handler.func(ctx, values);
  EXPECT_TRUE(reply.has_value());
  return reply.value_or(lrpc::ValueList{});
}

TEST(ControlMsgsTest, TablesHoldTheirIdsAndNames) {
  EXPECT_EQ(ControlMsgs().size(), 3u);
  EXPECT_EQ(ControlMsgs().at(100).Name, "ControlPing");
  EXPECT_EQ(ControlMsgs().at(104).Name, "ReloadClientProps");
  EXPECT_EQ(ControlMsgs().at(115).Name, "RotateLog");
  EXPECT_EQ(LogMsgs().size(), 1u);
  EXPECT_EQ(LogMsgs().at(107).Name, "ControlLog2");
}

TEST(ControlMsgsTest, PingFollowsTheOnlineFlagAndReloadSucceeds) {
  winsim::testing::TempMachine machine;
  logging::testing::LogCapture capture("ostrel.log");
  agentinfo::SetOnline(true);
  EXPECT_EQ(Call(ControlMsgs(), 100), lrpc::ValueList{int32_t{0}});
  // The service lost the cloud: a network failure while getting its client.
  agentinfo::SetOnline(false);
  EXPECT_EQ(Call(ControlMsgs(), 100), lrpc::ValueList{int32_t{1}});
  EXPECT_EQ(Call(ControlMsgs(), 104), lrpc::ValueList{int32_t{0}});
  std::string log = capture.Read();
  EXPECT_NE(log.find("Ping to check if Online"), std::string::npos);
  EXPECT_LT(log.find("Reloading Background Jobs"), log.find("Reloading all settings"));
}

TEST(ControlMsgsTest, RotateLogRepliesByTheRotation) {
  winsim::testing::TempMachine machine;
  logging::testing::LogCapture capture("ostrel.log");
  EXPECT_EQ(Call(ControlMsgs(), 115, {}, /*admin=*/true), lrpc::ValueList{int32_t{0}});
  EXPECT_NE(capture.Read().find("New log file created by log rotation"), std::string::npos);
  logging::Shutdown();  // no log file to rotate
  EXPECT_EQ(Call(ControlMsgs(), 115, {}, /*admin=*/true), lrpc::ValueList{int32_t{3}});
}

// The pipe is open to every account, and the log keeps five rotated files: a caller who is
// no administrator could rotate its history away.
TEST(ControlMsgsTest, OnlyAnAdministratorRotatesTheLog) {
  winsim::testing::TempMachine machine;
  logging::testing::LogCapture capture("ostrel.log");
  logging::Info("a line before the rotations");
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Call(ControlMsgs(), 115), lrpc::ValueList{int32_t{3}});
  }
  std::string log = capture.Read();
  EXPECT_NE(log.find("a line before the rotations"), std::string::npos);
  EXPECT_EQ(log.find("New log file created by log rotation"), std::string::npos);
}

TEST(ControlMsgsTest, ClientLogLevels) {
  winsim::testing::TempMachine machine;
  logging::testing::LogCapture capture("ostrel.log", "TRACE");
  auto record = [](lrpc::Value level, std::string text) {
    return lrpc::ValueList{lrpc::Nil{}, std::string("tool.exe"), int32_t{42}, level, lrpc::Nil{},
                           lrpc::Nil{}, std::string("tag"),      text};
  };
  struct Case {
    int32_t level;
    const char* marker;  // the level word of the line; null: nothing logged
  };
  const Case cases[] = {{0, nullptr}, {1, "DEBUG"}, {2, "INFO"}, {3, "WARN"}, {4, "ERROR"},
                        {5, "ERROR"}, {6, nullptr}, {9, "INFO"}, {-1, "INFO"}};
  for (const Case& c : cases) {
    std::string text = "text-of-level-" + std::to_string(c.level);
    EXPECT_EQ(Call(LogMsgs(), 107, record(c.level, text)), lrpc::ValueList{true});
  }
  EXPECT_EQ(Call(LogMsgs(), 107, {lrpc::Nil{}, std::string("x"), int32_t{1}}),
            lrpc::ValueList{true});
  EXPECT_EQ(Call(LogMsgs(), 107, record(uint32_t{2}, "wrong-kind")), lrpc::ValueList{true});
  std::string log = capture.Read();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    std::string line = "<tool.exe(42)> tag text-of-level-" + std::to_string(c.level);
    size_t at = log.find(line);
    if (c.marker == nullptr) {
      EXPECT_EQ(at, std::string::npos);
      continue;
    }
    ASSERT_NE(at, std::string::npos);
    size_t begin = log.rfind('\n', at);
    std::string whole = log.substr(begin + 1, at - begin);
    EXPECT_NE(whole.find(c.marker), std::string::npos) << whole;
  }
  size_t invalid = 0;
  for (size_t at = log.find("Invalid argument for ControlLog2"); at != std::string::npos;
       at = log.find("Invalid argument for ControlLog2", at + 1)) {
    ++invalid;
  }
  EXPECT_EQ(invalid, 2u);
  EXPECT_EQ(log.find("wrong-kind"), std::string::npos);
}

}  // namespace
}  // namespace agent
