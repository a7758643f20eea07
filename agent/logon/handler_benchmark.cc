// The service's own cost per logon step: one InitAuth-to-challenge and one answer-to-
// LoginSuccess exchange through the real handler against the stand-in cloud (whose answers
// come at once), beside the same cloud calls made directly with the same clients in the same
// run. The counters give both times per step in microseconds, their difference (what the
// handler adds: account lookups, the local account's setup, logging, the pipe's encoding)
// and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>

#include "agent/logon/logon_handler.h"
#include "agent/logon/testing/logon_fixture.h"
#include "agent/logonpipe/testing/memory_stream.h"
#include "agent/logonpipe/wire.h"

namespace {

using agent::testing::LogonFixture;
using Clock = std::chrono::steady_clock;

constexpr char kUser[] = "alice@example.com";

// Runs the handler over one connection whose client sends `requests`; false unless it wrote a
// reply.
bool ThroughHandler(const agent::ConnectionClients& clients, const std::string& requests) {
  auto stream = std::make_unique<agent::testing::MemoryStream>(requests);
  auto* memory = stream.get();
  auto base = std::make_unique<agent::logonHandlerBase>(std::move(stream), clients,
                                                        [] { return std::chrono::seconds(30); });
  agent::connectionHandlerWindows handler(std::move(base));
  handler.handleConnection();
  return !memory->output().empty();
}

struct Times {
  Clock::duration handler{0}, direct{0};
  void Report(benchmark::State& state) const {
    double n = static_cast<double>(state.iterations());
    double h = std::chrono::duration<double, std::micro>(handler).count() / n;
    double d = std::chrono::duration<double, std::micro>(direct).count() / n;
    state.counters["handler_us"] = h;
    state.counters["direct_us"] = d;
    state.counters["service_us"] = h - d;
    state.counters["ratio"] = d > 0 ? h / d : 0;
  }
};

void BM_InitAuthToChallenge(benchmark::State& state) {
  LogonFixture f({}, "INFO");
  f.AddCloudUser(agent::testing::PasswordUser(kUser, "Alice", "pw"));
  auto clients = f.Clients();
  if (!clients.ok()) {
    state.SkipWithError(clients.error().text().c_str());
    return;
  }
  rest::CloudClient& cloud = *clients->cloudClient;
  const std::string request = agent::EncodeInitAuthRequest(kUser);
  Times t;
  for (auto _ : state) {
    auto start = Clock::now();
    if (!ThroughHandler(*clients, request)) state.SkipWithError("no reply");
    auto middle = Clock::now();
    auto row = cloud.GetUserInfo(kUser);
    auto permitted = cloud.CheckAgentAuthPermission(kUser, "guid-alice@example.com", true);
    auto challenge =
        cloud.StartOnDemandChallenge(kUser, agent::kOnDemandPolicyModifier, agent::kOnDemandScopes,
                                     agent::CreatePayload(), std::nullopt);
    auto end = Clock::now();
    if (!row.ok() || !permitted.ok() || !challenge.ok()) state.SkipWithError("cloud call failed");
    t.handler += middle - start;
    t.direct += end - middle;
  }
  t.Report(state);
}
BENCHMARK(BM_InitAuthToChallenge)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_AnswerToLoginSuccess(benchmark::State& state) {
  LogonFixture f({}, "INFO");
  f.AddCloudUser(agent::testing::PasswordUser(kUser, "Alice", "pw"));
  auto clients = f.Clients();
  if (!clients.ok()) {
    state.SkipWithError(clients.error().text().c_str());
    return;
  }
  rest::CloudClient& cloud = *clients->cloudClient;
  auto session = [&]() -> std::string {
    auto started = cloud.StartOnDemandChallenge(kUser, agent::kOnDemandPolicyModifier,
                                                agent::kOnDemandScopes, {}, std::nullopt);
    return started.ok() && *started ? (*started)->Result.SessionId : "";
  };
  // The first logon creates the account; the measured ones find it and reset its password.
  (void)ThroughHandler(*clients,
                       agent::EncodeChallengeResponseRequest(0, session(), "mech-0-0", "pw"));
  Times t;
  for (auto _ : state) {
    state.PauseTiming();
    std::string through = session(), direct = session();
    state.ResumeTiming();
    auto start = Clock::now();
    if (!ThroughHandler(*clients,
                        agent::EncodeChallengeResponseRequest(0, through, "mech-0-0", "pw"))) {
      state.SkipWithError("no reply");
    }
    auto middle = Clock::now();
    auto login =
        cloud.AdvanceAuthentication(direct, "mech-0-0", "Answer", common::SecretStringData("pw"));
    auto groups = cloud.GetUsersLocalGroups(kUser);
    auto end = Clock::now();
    if (!login.ok() || !login->login || !groups.ok()) state.SkipWithError("cloud call failed");
    t.handler += middle - start;
    t.direct += end - middle;
  }
  t.Report(state);
}
BENCHMARK(BM_AnswerToLoginSuccess)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
