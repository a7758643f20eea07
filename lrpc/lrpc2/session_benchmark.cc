// LRPC2 request round trips per second (a small request, and one carrying a secret) against a
// bare Unix-socket echo that moves the same number of bytes each way.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "lrpc/lrpc2/crypto/crypto.h"
#include "lrpc/lrpc2/session.h"
#include "winsim/testing/temp_machine.h"

namespace lrpc2 {
namespace {

const ValueList kSmall = {std::string("res"), std::string("acct"), uint32_t{60}, uint32_t{0}};
const ValueList kSecret = {std::string("acct"),
                           common::SecretStringData("correct horse battery staple")};

struct Lrpc2Pair {
  Lrpc2Pair() {
    lrpccrypto::DESKeyTable t;
    for (size_t i = 0; i < t.size(); ++i) t[i].fill(static_cast<uint8_t>(0x31 + i));
    lrpccrypto::SetDesBuiltinKeys(t);
    auto made = lrpc::NewBasicSessionServer(path, {}, NewLrpc2ServerSession);
    server = std::move(*made);
    (void)server->RegisterMsgById(
        1400, {"echo", [](lrpc::SessionCtxt&, const ValueList& v) -> std::optional<ValueList> {
                 return v;
               }});
    (void)server->Start();
    client = NewLrpc2ClientSession(path);
    ok = client->Connect().ok();
  }
  ~Lrpc2Pair() {
    (void)client->Close();
    (void)server->Stop();
    (void)server->Wait();
  }
  winsim::testing::TempMachine machine;
  std::string path = "\\\\.\\pipe\\bench";
  std::unique_ptr<lrpc::SessionServer> server;
  std::unique_ptr<lrpc::MessageClient> client;
  bool ok = false;
};

// A thread that reads `size` bytes and writes them back, over a Unix stream socket pair.
struct EchoPair {
  explicit EchoPair(size_t size) : size(size) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) fds[0] = fds[1] = -1;
    echo = std::thread([this] {
      std::vector<char> buf(this->size);
      for (;;) {
        size_t got = 0;
        while (got < buf.size()) {
          ssize_t n = ::read(fds[1], buf.data() + got, buf.size() - got);
          if (n <= 0) return;
          got += static_cast<size_t>(n);
        }
        if (::write(fds[1], buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) return;
      }
    });
  }
  ~EchoPair() {
    shutdown(fds[0], SHUT_RDWR);
    echo.join();
    close(fds[0]);
    close(fds[1]);
  }
  bool RoundTrip() {
    std::vector<char> buf(size, 'x');
    if (::write(fds[0], buf.data(), size) != static_cast<ssize_t>(size)) return false;
    size_t got = 0;
    while (got < size) {
      ssize_t n = ::read(fds[0], buf.data() + got, size - got);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }
  size_t size;
  int fds[2] = {-1, -1};
  std::thread echo;
};

// The same echo over the pipes themselves, without LRPC2: what the transport alone costs.
struct PipeEchoPair {
  // `own_machine` false: on the machine that the caller already made.
  explicit PipeEchoPair(size_t size, bool own_machine = true) : size(size) {
    if (own_machine) machine.emplace();
    auto l = pipeio::PipeListener::Listen(path, "");
    if (!l.ok()) return;
    listener = std::move(*l);
    echo = std::thread([this] {
      auto c = listener->Accept();
      if (!c.ok()) return;
      std::vector<char> buf(this->size);
      for (;;) {
        size_t got = 0;
        while (got < buf.size()) {
          auto n = (*c)->Read(buf.data() + got, buf.size() - got);
          if (!n.ok()) return;
          got += *n;
        }
        if (!(*c)->Write(buf.data(), buf.size()).ok()) return;
      }
    });
    auto c = lrpc::ConnectToServer(path);
    if (c.ok()) client = std::move(*c);
  }
  ~PipeEchoPair() {
    if (client) (void)client->Close();
    if (listener) (void)listener->Close();
    if (echo.joinable()) echo.join();
  }
  bool RoundTrip() {
    std::vector<char> buf(size, 'x');
    if (with_deadline && client)
      (void)client->SetDeadline(pipeio::Clock::now() + std::chrono::seconds(60));
    if (!client || !client->Write(buf.data(), size).ok()) return false;
    size_t got = 0;
    while (got < size) {
      auto n = client->Read(buf.data() + got, size - got);
      if (!n.ok()) return false;
      got += *n;
    }
    return true;
  }
  std::optional<winsim::testing::TempMachine> machine;
  std::string path = "\\\\.\\pipe\\echo";
  size_t size;
  std::unique_ptr<pipeio::PipeListener> listener;
  std::unique_ptr<pipeclient::pipeFile> client;
  std::thread echo;
  bool with_deadline = false;
};

size_t WireSize(const ValueList& values) { return kHeaderLen + encode(1400, values)->size(); }

void BM_Lrpc2RoundTrip(benchmark::State& state) {
  const ValueList& values = state.range(0) ? kSecret : kSmall;
  Lrpc2Pair pair;
  if (!pair.ok) return state.SkipWithError("cannot connect");
  for (auto _ : state) {
    auto r = lrpc::DoRequest(*pair.client, uint16_t{1400}, values);
    if (!r.ok()) return state.SkipWithError(r.error().text().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Lrpc2RoundTrip)->Arg(0)->Arg(1)->ArgName("secret")->UseRealTime();

void BM_BareEchoRoundTrip(benchmark::State& state) {
  EchoPair pair(WireSize(state.range(0) ? kSecret : kSmall));
  for (auto _ : state) {
    if (!pair.RoundTrip()) return state.SkipWithError("echo failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareEchoRoundTrip)->Arg(0)->Arg(1)->ArgName("secret")->UseRealTime();

void BM_PipeEchoRoundTrip(benchmark::State& state) {
  PipeEchoPair pair(WireSize(state.range(0) ? kSecret : kSmall));
  pair.with_deadline = state.range(1);
  for (auto _ : state) {
    if (!pair.RoundTrip()) return state.SkipWithError("pipe echo failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PipeEchoRoundTrip)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"secret", "deadline"})
    ->UseRealTime();

// The target: an LRPC2 exchange within 2x the time of the bare echo of the same sizes. The
// three are measured in alternating small batches, so that a change in the machine's load
// falls on all of them alike; the counters are time ratios.
void BM_Lrpc2OverEchoRatio(benchmark::State& state) {
  const ValueList& values = state.range(0) ? kSecret : kSmall;
  Lrpc2Pair lrpc2;
  EchoPair echo(WireSize(values));
  PipeEchoPair pipe(WireSize(values), false);
  if (!lrpc2.ok) return state.SkipWithError("cannot connect");
  using Clock = std::chrono::steady_clock;
  Clock::duration l{}, e{}, p{};
  auto timed = [](Clock::duration& total, auto&& f) {
    auto start = Clock::now();
    for (int i = 0; i < 100; ++i) f();
    total += Clock::now() - start;
  };
  for (auto _ : state) {
    for (int round = 0; round < 20; ++round) {
      timed(l, [&] { (void)lrpc::DoRequest(*lrpc2.client, uint16_t{1400}, values); });
      timed(e, [&] { (void)echo.RoundTrip(); });
      timed(p, [&] { (void)pipe.RoundTrip(); });
    }
  }
  state.counters["lrpc2_over_unix_echo"] =
      std::chrono::duration<double>(l).count() / std::chrono::duration<double>(e).count();
  state.counters["lrpc2_over_pipe_echo"] =
      std::chrono::duration<double>(l).count() / std::chrono::duration<double>(p).count();
  state.counters["lrpc2_per_s"] = 2000 / std::chrono::duration<double>(l).count();
}
BENCHMARK(BM_Lrpc2OverEchoRatio)->Arg(0)->Arg(1)->ArgName("secret")->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace lrpc2

BENCHMARK_MAIN();
