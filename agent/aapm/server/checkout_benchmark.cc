// Check-outs per second through the whole service road (an LRPC2 request over the
// password-management pipe, the handler, the worker and its cloud calls against the stand-in
// cloud) beside the same cloud work done directly: GetClient, the account lookup and the
// check-out. The ratio is what the pipe, the handler and the worker add to the cloud's cost.
#include <benchmark/benchmark.h>

#include <chrono>

#include "agent/aapm/server/handler.h"
#include "agent/aapm/server/requests.h"
#include "agent/aapm/server/testing/client.h"
#include "agent/aapm/server/testing/pipe_server.h"
#include "cloudsim/fixture/fixture.h"
#include "cloudsim/vault.h"
#include "lrpc/client.h"
#include "lrpc/lrpc2/session.h"
#include "platform/logging/testing/log_capture.h"
#include "rest/cloudclient.h"
#include "rest/restclient/restclient.h"
#include "settings/store.h"

namespace {

using lrpc::ValueList;

const ValueList kRequest = {std::string(""), std::string("svc"), uint32_t{10}, uint32_t{0}};

// A machine with a cloud whose vault holds one account on this computer, and the service's
// pipe serving the real handlers and worker; one client connection stays open.
struct Service {
  Service() {
    rest::ResetProcessStateForTesting();
    cloud.WriteClientSettings();
    (void)settings::SetSetting("ResourceID", false, std::string("res-this"));
    cloudsim::VaultAccount a;
    a.id = "acct-svc";
    a.user = "svc";
    a.column = "Host";
    a.target_id = "res-this";
    a.password = "pw";
    vault.AddAccount(a);
    lrpccrypto::SetDesBuiltinKeys(aapm::server::testing::TestKeys());
    aapm::server::SetHandler(nullptr);  // the production worker
    auto s = aapm::server::testing::PipeServer::Start(aapm::server::AapmMsgs());
    if (!s.ok()) return;
    server = std::move(*s);
    client = lrpc2::NewLrpc2ClientSession(server->endpoint());
    ok = client->Connect().ok();
  }
  ~Service() {
    if (client) (void)client->Close();
    server.reset();
    rest::ResetProcessStateForTesting();
  }

  bool ThroughThePipe() {
    auto reply = lrpc::DoRequest(*client, uint16_t{1400}, kRequest);
    return reply.ok() && !reply->empty() && (*reply)[0] == lrpc::Value(int32_t{0});
  }
  // What the worker asks of the cloud for one check-out, asked directly.
  bool Direct() {
    auto c = restclient::GetClient(restclient::constDefaultOauthScope);
    if (!c.ok()) return false;
    auto id = (*c)->GetAccountUuid("res-this", "svc", "Host");
    return id.ok() && (*c)->CheckoutPassword(*id, 10).ok();
  }

  cloudsim::testing::CloudFixture cloud;
  // Error lines only: what is measured is the road, not the log.
  logging::testing::LogCapture log{"aapm_bench.log", "ERROR"};
  cloudsim::VaultService vault{*cloud.tenant};
  std::unique_ptr<aapm::server::testing::PipeServer> server;
  std::unique_ptr<lrpc::MessageClient> client;
  bool ok = false;
};

void BM_CheckoutThroughTheService(benchmark::State& state) {
  Service service;
  if (!service.ok) return state.SkipWithError("cannot connect");
  for (auto _ : state) {
    if (!service.ThroughThePipe()) return state.SkipWithError("check-out failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckoutThroughTheService)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CheckoutDirect(benchmark::State& state) {
  Service service;
  for (auto _ : state) {
    if (!service.Direct()) return state.SkipWithError("check-out failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckoutDirect)->UseRealTime()->Unit(benchmark::kMillisecond);

// The two measured in alternating small batches, so that a change in the machine's load falls
// on both alike; the counters are check-outs per second and the time ratio.
void BM_ServiceOverDirectRatio(benchmark::State& state) {
  Service service;
  if (!service.ok) return state.SkipWithError("cannot connect");
  using Clock = std::chrono::steady_clock;
  Clock::duration through{}, direct{};
  int n = 0;
  auto timed = [](Clock::duration& total, auto&& f) {
    auto start = Clock::now();
    for (int i = 0; i < 10; ++i) f();
    total += Clock::now() - start;
  };
  for (auto _ : state) {
    for (int round = 0; round < 10; ++round) {
      timed(through, [&] { (void)service.ThroughThePipe(); });
      timed(direct, [&] { (void)service.Direct(); });
      n += 10;
    }
  }
  double t = std::chrono::duration<double>(through).count();
  double d = std::chrono::duration<double>(direct).count();
  state.counters["service_per_s"] = n / t;
  state.counters["direct_per_s"] = n / d;
  state.counters["service_over_direct"] = t / d;
}
BENCHMARK(BM_ServiceOverDirectRatio)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
