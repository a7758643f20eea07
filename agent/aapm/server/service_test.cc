// The fixture's server program as the tools will meet it: a process of its own serving the
// real requests and worker against the stand-in cloud, logging at TRACE, with a canary
// password sent through every road a record can take.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "agent/aapm/server/handler.h"
#include "agent/aapm/server/testing/client.h"
#include "agent/aapm/server/testing/recording_handler.h"
#include "agent/aapm/server/testing/server_process.h"
#include "agent/agent.h"
#include "cloudsim/fixture/fixture.h"
#include "cloudsim/vault.h"
#include "core/format.h"
#include "platform/logging/fileio/native_path.h"
#include "platform/logging/logging.h"
#include "settings/store.h"
#include "winsim/testing/temp_machine.h"

namespace aapm::server {
namespace {

using common::SecretStringData;
using testing::Request;

constexpr char kCanary[] = "c4nary-Pw-7d1e";

std::string ServiceLog() {
  std::ifstream in(fileio::NativePath(logging::GetSystemLogPath()) / "ostrel.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ServiceProcessTest, ACanaryPasswordNeverReachesTheServiceLog) {
  cloudsim::testing::CloudFixture cloud;
  cloud.WriteClientSettings();
  ASSERT_TRUE(settings::SetSetting("ResourceID", false, std::string("res-this")).ok());
  ASSERT_TRUE(settings::SetSetting("LogLevel", false, std::string("TRACE")).ok());
  cloudsim::VaultService vault(*cloud.tenant);
  cloudsim::VaultAccount svc;
  svc.id = "acct-svc";
  svc.user = "svc";
  svc.column = "Host";
  svc.target_id = "res-this";
  svc.password = "old";
  vault.AddAccount(svc);

  auto server = testing::ServerProcess::Start();
  ASSERT_TRUE(server.ok()) << server.error().text();
  const std::string with = std::string(R"({"Name":"svc","Password":")") + kCanary + R"("})";
  const std::vector<Request> requests = {
      // The password changed, then checked out again: the canary crosses both ways.
      {1401, {SecretStringData(with)}},
      {1400, {std::string(""), std::string("svc"), uint32_t{10}, uint32_t{0}}},
      // A new account, sent to the cloud whole.
      {1401,
       {SecretStringData(std::string(R"({"Name":"fresh","Password":")") + kCanary +
                         R"(","Description":"new"})")}},
      // The decoder's refusals.
      {1401, {SecretStringData(with.substr(0, with.size() - 3))}},
      {1401,
       {SecretStringData(std::string(R"({"Password":")") + kCanary + R"(","EncryptedPassword":")" +
                         kCanary + R"("})")}},
      {1401, {SecretStringData(std::string(R"({"Password":[")") + kCanary + R"("]})")}},
      // The record as a plain string.
      {1401, {with}},
  };
  auto replies = testing::Exchange(0, requests, testing::kAapmPipe, /*use_test_keys=*/false);
  ASSERT_EQ(replies.size(), requests.size()) << replies.back();
  EXPECT_EQ(replies[0], R"(int32 0 | <nil> | []string{} | []string{})");
  EXPECT_EQ(replies[1], std::string(R"(int32 0 | <nil> | SecretString ")") + kCanary + "\"");
  EXPECT_EQ(replies[2], R"(int32 0 | <nil> | []string{} | []string{})");
  EXPECT_EQ(replies[3],
            "int32 3 | string \"Internal error.  Failed to unmarshal account information from "
            "Json: invalid JSON: syntax error at byte 40\" | <nil>");
  EXPECT_EQ(replies[4],
            "int32 3 | string \"Internal error.  Failed to unmarshal account information from "
            "Json: json: cannot unmarshal string into field EncryptedPassword of type "
            "SecretString\" | <nil>");
  EXPECT_EQ(replies[5],
            "int32 3 | string \"Internal error.  Failed to unmarshal account information from "
            "Json: json: cannot unmarshal array into field Password of type string\" | <nil>");
  EXPECT_EQ(replies[6], R"(int32 3 | string "Bad parameter" | <nil>)");
  EXPECT_EQ(server.value()->Stop(), 0);

  // The canary did reach the cloud, on both roads that send it.
  EXPECT_EQ(vault.Account("acct-svc")->password, kCanary);
  size_t fresh = 0;
  for (const auto& a : vault.Accounts()) fresh += a.user == "fresh" && a.password == kCanary;
  EXPECT_EQ(fresh, 1u);

  std::string log = ServiceLog();
  EXPECT_NE(log.find(core::Format(
                "SetAccount error:  parameter (length %d) of type string. Expect secret string.",
                with.size())),
            std::string::npos);
  EXPECT_NE(log.find("Account [svc] (UUID: acct-svc) password updated"), std::string::npos);
  EXPECT_NE(log.find("TRACE"), std::string::npos);
  EXPECT_EQ(log.find(kCanary), std::string::npos);
  EXPECT_EQ(log.find("c4nary"), std::string::npos);
}

// The service registers the requests on its password-management pipe only when the feature
// is on; without it the pipe ends the connection of a request 1400 without a reply.
TEST(ServiceRegistrationTest, TheRequestsAreServedOnlyWithTheFeature) {
  winsim::testing::TempMachine machine;
  lrpccrypto::SetDesBuiltinKeys(testing::TestKeys());
  auto fake = std::make_shared<testing::RecordingHandler>();
  SetHandler(fake);
  for (const char* enabled : {"false", "true"}) {
    SCOPED_TRACE(enabled);
    ASSERT_TRUE(settings::SetSetting("FeatureAAPMEnabled", false, std::string(enabled)).ok());
    auto servers = agent::Register_services("ostrel");
    ASSERT_TRUE(servers.ok()) << servers.error().text();
    for (auto& s : *servers) ASSERT_TRUE(s.server->Start().ok());
    auto replies = testing::Exchange(
        0, {{1400, {std::string(""), std::string("svc"), uint32_t{10}, uint32_t{0}}}},
        agent::kAapmPipePath);
    ASSERT_EQ(replies.size(), 1u);
    if (std::string(enabled) == "true") {
      EXPECT_EQ(replies[0], R"(int32 0 | <nil> | SecretString "pw")");
    } else {
      EXPECT_EQ(replies[0].rfind("error: ", 0), 0u) << replies[0];
    }
    for (auto& s : *servers) {
      (void)s.server->Stop();
      (void)s.server->Wait();
    }
  }
  EXPECT_EQ(fake->Calls().size(), 1u);
  SetHandler(nullptr);
}

}  // namespace
}  // namespace aapm::server
