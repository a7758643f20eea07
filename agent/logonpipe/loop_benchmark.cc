// InitAuth-to-reply round trips over the logon pipe with a handler that answers at once, beside
// a bare Unix-socket echo of the same request and reply bytes. The ratio is the share of the
// bare socket's rate that the protocol layer and the pipe stand-in keep.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "agent/logonpipe/connection.h"
#include "agent/logonpipe/pipe_stream.h"
#include "agent/logonpipe/testing/memory_stream.h"
#include "agent/logonpipe/testing/test_handler.h"
#include "agent/logonpipe/wire.h"
#include "core/utf.h"
#include "platform/win32.h"
#include "winsim/testing/temp_machine.h"

namespace {

using agent::Clock;

const std::string kRequest = agent::EncodeInitAuthRequest("local:alice");

std::string ReplyBytes() {
  auto stream = std::make_unique<agent::testing::MemoryStream>(kRequest);
  auto* mem = stream.get();
  agent::testing::TestHandler h(std::move(stream), nullptr,
                                [] { return std::chrono::seconds(30); });
  h.handleConnection();
  return mem->output();
}

bool ReadFull(agent::Stream& s, size_t want) {
  char buf[4096];
  size_t got = 0;
  while (got < want) {
    auto n = s.Read(buf, std::min(sizeof buf, want - got));
    if (!n.ok()) return false;
    got += *n;
  }
  return true;
}

bool ReadFullFd(int fd, size_t want) {
  char buf[4096];
  size_t got = 0;
  while (got < want) {
    ssize_t n = read(fd, buf, std::min(sizeof buf, want - got));
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

void BM_InitAuthRoundTrip(benchmark::State& state) {
  winsim::testing::TempMachine machine;
  const std::string path = agent::LogonPipePath("ostrel_bench");
  const std::string reply = ReplyBytes();
  auto listener = agent::LogonPipeListener::Listen(path);
  if (!listener.ok()) {
    state.SkipWithError(listener.error().text().c_str());
    return;
  }
  std::thread serve([&] {
    auto stream = (*listener)->Accept();
    if (!stream.ok()) return;
    agent::testing::TestHandler h(std::move(*stream), nullptr,
                                  [] { return std::chrono::seconds(30); });
    h.handleConnection();
  });
  auto name = core::Utf8ToUtf16Z(path);
  HANDLE ch = CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
  auto client = agent::PipeStream::Wrap(ch, "client");

  // The bare socket: a thread echoing the reply's bytes for each request's bytes.
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  std::thread echo([&] {
    while (ReadFullFd(fds[1], kRequest.size())) {
      if (send(fds[1], reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
    }
  });

  std::chrono::nanoseconds pipe_time{0}, echo_time{0};
  int64_t rounds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!(*client)->Write(kRequest.data(), kRequest.size()).ok() ||
        !ReadFull(**client, reply.size())) {
      state.SkipWithError("pipe round trip failed");
      break;
    }
    auto t1 = Clock::now();
    if (send(fds[0], kRequest.data(), kRequest.size(), MSG_NOSIGNAL) < 0 ||
        !ReadFullFd(fds[0], reply.size())) {
      state.SkipWithError("echo round trip failed");
      break;
    }
    auto t2 = Clock::now();
    pipe_time += t1 - t0;
    echo_time += t2 - t1;
    ++rounds;
  }
  client->reset();
  shutdown(fds[0], SHUT_RDWR);
  serve.join();
  echo.join();
  close(fds[0]);
  close(fds[1]);
  if (rounds > 0) {
    double pipe_rate = rounds / std::chrono::duration<double>(pipe_time).count();
    double echo_rate = rounds / std::chrono::duration<double>(echo_time).count();
    state.counters["pipe_round_trips_per_s"] = pipe_rate;
    state.counters["echo_round_trips_per_s"] = echo_rate;
    state.counters["pipe_to_echo_ratio"] = pipe_rate / echo_rate;
  }
}
BENCHMARK(BM_InitAuthRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
