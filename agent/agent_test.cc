// The agent in this process: its pipes in order, what each serves, its stop, the start-up's
// failures, and the background reports against the test's own cloud.
#include "agent/agent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "agent/logonpipe/testing/replies.h"
#include "agent/logonpipe/testing/test_handler.h"
#include "agent/logonpipe/wire.h"
#include "agent/testing/wait.h"
#include "cloudsim/device.h"
#include "cloudsim/fixture/fixture.h"
#include "cloudsim/mfa.h"
#include "core/utf.h"
#include "lrpc/client.h"
#include "lrpc/lrpc2/session.h"
#include "lrpc/lrpc2/wire.h"
#include "platform/logging/testing/log_capture.h"
#include "platform/osapi/osapi.h"
#include "platform/win32.h"
#include "rest/cloudclient.h"
#include "settings/store.h"
#include "winsim/core/machine.h"
#include "winsim/testing/temp_machine.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

constexpr char kService[] = "ostrel";

using agent::testing::PipeExists;
using agent::testing::WaitFor;

ConnectionHandlerFactory TestHandlers(testing::Received* received) {
  return [received](std::unique_ptr<Stream> connection) -> core::Result<ConnectionLoop> {
    auto handler = std::make_shared<testing::TestHandler>(std::move(connection), received);
    return ConnectionLoop([handler] { handler->handleConnection(); });
  };
}

// An agent running on a thread of its own, shut down at the end.
class RunningAgent {
 public:
  explicit RunningAgent(AgentParts parts) : agent_(std::move(parts)) {
    EXPECT_TRUE(agent_.initialize().ok());
    result_ = std::async(std::launch::async, [this] { return agent_.run(); });
  }
  ~RunningAgent() { Shutdown(); }
  void Shutdown() {
    if (down_) return;
    down_ = true;
    EXPECT_TRUE(agent_.shutdown().ok());
    if (result_.valid()) result_.wait();
  }
  // run's result once it ended within `limit`.
  std::optional<core::Status> Result(std::chrono::milliseconds limit) {
    if (result_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return result_.get();
  }

 private:
  ostrelAgent agent_;
  std::future<core::Status> result_;
  bool down_ = false;
};

AgentParts Parts(testing::Received* received) {
  AgentParts parts;
  parts.service_name = kService;
  parts.newConnectionHandler = TestHandlers(received);
  parts.main_brand = true;
  return parts;
}

// One LRPC2 request on a connection of its own: the reply, or the error of a closed one.
core::Result<lrpc::ValueList> Lrpc2Request(uint16_t id) {
  auto client = lrpc2::NewLrpc2ClientSession(kAapmPipePath);
  RETURN_IF_ERROR(client->Connect());
  auto reply = lrpc::DoRequest(*client, id, {});
  (void)client->Close();
  return reply;
}

// A simple-protocol request of `id` without values on the user pipe: the reply's bytes, empty
// when the service closed the connection without one.
std::string UserPipeRequest(uint32_t id) {
  auto conn = lrpc::ConnectToServer(UserPipePath(kService));
  if (!conn.ok()) return "no connection";
  std::string request = {3, static_cast<char>(id & 0xff), static_cast<char>((id >> 8) & 0xff), 0, 0,
                         0};
  if (!(*conn)->Write(request.data(), request.size()).ok()) return "no write";
  std::string reply;
  char buf[256];
  for (;;) {
    auto n = (*conn)->Read(buf, sizeof buf);
    if (!n.ok() || *n == 0) break;
    reply.append(buf, *n);
  }
  return reply;
}

HANDLE OpenPipe(const std::string& path) {
  auto name = core::Utf8ToUtf16Z(path);
  return CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

class AgentTest : public ::testing::Test {
 protected:
  winsim::testing::TempMachine machine_;
  // Another account's process: it opens both local RPC pipes and is refused the logon pipe when
  // run. It is forked before the log's and the agent's threads start, so that none of them
  // holds a lock at the fork.
  winsim::testing::PreforkedChild other_account_{
      winsim::testing::kNobodyUid, [] {
        HANDLE aapm = OpenPipe(kAapmPipePath);
        if (aapm == INVALID_HANDLE_VALUE) return 10;
        CloseHandle(aapm);
        HANDLE user = OpenPipe(UserPipePath(kService));
        if (user == INVALID_HANDLE_VALUE) return 11;
        CloseHandle(user);
        if (OpenPipe(LogonPipePath(kService)) != INVALID_HANDLE_VALUE) return 12;
        return GetLastError() == ERROR_ACCESS_DENIED ? 0 : 13;
      }};
  logging::testing::LogCapture log_{"ostrel.log"};
};

TEST_F(AgentTest, ServesItsPipesAndStopsWithIdleClients) {
  testing::Received received;
  RunningAgent agent(Parts(&received));
  ASSERT_TRUE(WaitFor([] { return PipeExists(kService); }));
  EXPECT_TRUE(PipeExists("ostrel_user"));
  EXPECT_TRUE(PipeExists("ostrel_aapm"));

  // The control requests are served whatever "AAPM" says; 107 and 1400 end the connection.
  auto ping = Lrpc2Request(100);
  ASSERT_TRUE(ping.ok()) << ping.error().text();
  EXPECT_EQ(ping->size(), 1u);
  EXPECT_EQ(*Lrpc2Request(104), lrpc::ValueList{int32_t{0}});
  EXPECT_FALSE(Lrpc2Request(107).ok());
  EXPECT_FALSE(Lrpc2Request(1400).ok());
  // The user pipe closes on an id that no table registered.
  EXPECT_EQ(UserPipeRequest(99), "");

  // The logon pipe's connections reach the handler the factory built.
  HANDLE logon = OpenPipe(LogonPipePath(kService));
  ASSERT_NE(logon, INVALID_HANDLE_VALUE);
  auto stream = PipeStream::Wrap(logon, "client");
  ASSERT_TRUE(stream.ok());
  (*stream)->SetReadDeadline(Clock::now() + 5s);
  std::string request = EncodeInitAuthRequest("someone");
  ASSERT_TRUE((*stream)->Write(request.data(), request.size()).ok());
  char buf[4096];
  auto n = (*stream)->Read(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  auto replies = testing::ParseReplies(std::string(buf, *n));
  ASSERT_TRUE(replies.ok() && replies->size() == 1u);
  EXPECT_EQ((*replies)[0].session_id, "someone");
  ASSERT_TRUE((*stream)->Close().ok());

  // Another account may use both local RPC pipes, never the logon pipe.
  EXPECT_EQ(other_account_.Run(), 0);

  // An idle client on each local RPC pipe does not hold the stop up.
  auto idle_aapm = lrpc2::NewLrpc2ClientSession(kAapmPipePath);
  ASSERT_TRUE(idle_aapm->Connect().ok());
  auto idle_user = lrpc::ConnectToServer(UserPipePath(kService));
  ASSERT_TRUE(idle_user.ok());
  auto started = std::chrono::steady_clock::now();
  agent.Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_TRUE(WaitFor(
      [] {
        return !PipeExists(kService) && !PipeExists("ostrel_user") && !PipeExists("ostrel_aapm");
      },
      2s));

  std::string log = log_.Read();
  std::vector<std::string> order = {"Agent initializing",
                                    "Windows specific platform -- Register services",
                                    "All agent control messages registered",
                                    "Session service for Windows User Pipe Service started",
                                    "Session service for Application to Application Password "
                                    "Management started",
                                    "Starting listener",
                                    "Listener started",
                                    "Agent shutting down...",
                                    "Closing active listener",
                                    "Closed.",
                                    "All services are requested to stop.  Waiting for completion",
                                    "All services exited",
                                    "Shutdown complete"};
  size_t at = 0;
  for (const std::string& line : order) {
    size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << log;
    if (found != std::string::npos) at = found;
  }
  EXPECT_NE(log.find("Listener closed, no more requests"), std::string::npos);
}

const LrpcMsgMap& StubAapm() {
  static const auto* table = new LrpcMsgMap{
      {1400, LrpcMsg{"CheckoutPassword",
                     lrpc::MessageHandler{"stub", [](lrpc::SessionCtxt&, const lrpc::ValueList&) {
                                            return std::optional<lrpc::ValueList>(
                                                lrpc::ValueList{int32_t{0}});
                                          }}}}};
  return *table;
}

TEST_F(AgentTest, TheAapmTablesAreServedOnlyWithTheFeature) {
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    ASSERT_TRUE(settings::SetSetting("FeatureAAPMEnabled", false, on ? "true" : "false").ok());
    testing::Received received;
    AgentParts parts = Parts(&received);
    parts.tables.push_back({Pipe::kAapm, StubAapm, "AAPM", "All AAPM messages registered"});
    RunningAgent agent(std::move(parts));
    ASSERT_TRUE(WaitFor([] { return PipeExists(kService); }));
    auto reply = Lrpc2Request(1400);
    EXPECT_EQ(reply.ok(), on);
    if (on) {
      EXPECT_EQ(*reply, lrpc::ValueList{int32_t{0}});
    }
    EXPECT_TRUE(Lrpc2Request(100).ok());
  }
}

// The local system account is an administrator: its rotation request is carried out.
TEST_F(AgentTest, TheLocalSystemAccountRotatesTheLog) {
  testing::Received received;
  RunningAgent agent(Parts(&received));
  ASSERT_TRUE(WaitFor([] { return PipeExists(kService); }));
  EXPECT_EQ(*Lrpc2Request(115), lrpc::ValueList{int32_t{0}});
  EXPECT_NE(log_.Read().find("New log file created by log rotation"), std::string::npos);
}

TEST_F(AgentTest, AUserPipeNameTakenOpensNoOtherPipe) {
  auto squatter = lrpc::StartListener(UserPipePath(kService),
                                      lrpc::WindowsListenPipePermission{"D:(A;;GRGW;;;SY)"});
  ASSERT_TRUE(squatter.ok());
  testing::Received received;
  RunningAgent agent(Parts(&received));
  auto result = agent.Result(5s);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->ok());
  EXPECT_FALSE(PipeExists("ostrel_aapm"));
  EXPECT_FALSE(PipeExists(kService));
  agent.Shutdown();  // the service keeps running until told to stop, and then stops cleanly
  EXPECT_NE(log_.Read().find("Error in registering services: Cannot create new message server."),
            std::string::npos);
}

TEST_F(AgentTest, AStopDuringStartUpOpensNoPipe) {
  testing::Received received;
  ostrelAgent agent(Parts(&received));
  ASSERT_TRUE(agent.initialize().ok());
  ASSERT_TRUE(agent.shutdown().ok());
  EXPECT_TRUE(agent.run().ok());
  EXPECT_FALSE(PipeExists("ostrel_user"));
  EXPECT_FALSE(PipeExists(kService));
}

// The reports to the cloud: the agent information (main brand) beside the start-up, and the
// device information task (second brand).
class AgentCloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rest::ResetProcessStateForTesting();
    cloud_.WriteClientSettings();
    ASSERT_TRUE(settings::SetSetting("EnableCertPinning", false, false).ok());
    mfa_ = std::make_unique<cloudsim::MfaService>(*cloud_.server, *cloud_.tenant);
    device_ = std::make_unique<cloudsim::DeviceService>(*cloud_.tenant, *cloud_.server, *mfa_,
                                                        "/serveragent");
  }
  void TearDown() override { rest::ResetProcessStateForTesting(); }

  cloudsim::testing::CloudFixture cloud_;
  logging::testing::LogCapture log_{"ostrel.log"};
  std::unique_ptr<cloudsim::MfaService> mfa_;
  std::unique_ptr<cloudsim::DeviceService> device_;
};

TEST_F(AgentCloudTest, ASlowCloudDoesNotKeepTheLogonPipeClosed) {
  cloudsim::Fault slow;
  slow.before_headers = 3s;
  cloud_.server->SetFault("/serveragent/UpdateInformation", slow);
  testing::Received received;
  auto started = std::chrono::steady_clock::now();
  RunningAgent agent(Parts(&received));
  ASSERT_TRUE(WaitFor([] { return PipeExists(kService); }));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  ASSERT_TRUE(WaitFor([&] { return !device_->Requests("/UpdateInformation").empty(); }));
  auto sent = device_->Requests("/UpdateInformation").at(0);
  EXPECT_EQ(sent["OperatingSystem"], osapi::GetOperatingSystemName());
  EXPECT_FALSE(sent["AgentVersion"].get<std::string>().empty());
  EXPECT_TRUE(device_->Requests("/iosapprest/updatedevsettingsnocert").empty());
}

TEST_F(AgentCloudTest, DeviceInformationUntilStoppedAndNothingWhenEnrolled) {
  ASSERT_TRUE(settings::SetSetting("UpdateDeviceInterval", false, int64_t{1}).ok());
  std::string log;
  for (bool enrolled : {false, true}) {
    SCOPED_TRACE(enrolled);
    testing::Received received;
    AgentParts parts = Parts(&received);
    parts.main_brand = false;
    parts.isMdmEnrolled = [enrolled] { return core::Result<bool>(enrolled); };
    std::mutex mu;
    std::vector<std::chrono::nanoseconds> waits;
    // The second wait ends the task, as a stop would.
    parts.sleep = [&](std::chrono::nanoseconds d, std::stop_token) {
      std::lock_guard lock(mu);
      waits.push_back(d);
      return waits.size() < 2;
    };
    size_t before = device_->Requests("/iosapprest/updatedevsettingsnocert").size();
    RunningAgent agent(std::move(parts));
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard lock(mu);
      return waits.size() == 2;
    }));
    auto sent = device_->Requests("/iosapprest/updatedevsettingsnocert");
    EXPECT_TRUE(device_->Requests("/UpdateInformation").empty());  // no agent information
    {
      std::lock_guard lock(mu);
      EXPECT_EQ(waits[0], std::chrono::hours(1));
    }
    agent.Shutdown();
    log += log_.Read();  // the agent's stop closed the log
    if (enrolled) {
      EXPECT_EQ(sent.size(), before);
      continue;
    }
    ASSERT_EQ(sent.size(), before + 2);
    const auto& values = sent.back();
    EXPECT_EQ(values["DeviceID"], osapi::GetDeviceID());
    EXPECT_FALSE(values["MobileManagerVersion"].get<std::string>().empty());
    EXPECT_EQ(values["OSPlatform"], osapi::GetOperatingSystemName());
    EXPECT_TRUE(values.contains("OSBuild"));
    EXPECT_TRUE(values.contains("OSVersion"));
  }
  EXPECT_NE(log.find("Next update duration 1h0m0s"), std::string::npos);
  EXPECT_NE(log.find("The computer is already Mdm enrolled. Skipping..."), std::string::npos);
  EXPECT_NE(log.find("Successfully to update the device information"), std::string::npos);
}

}  // namespace
}  // namespace agent
