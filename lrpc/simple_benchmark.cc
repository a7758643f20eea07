// Request round trips per second over the session server (simple message protocol on a
// named pipe), against a bare Unix-socket echo of the same bytes; the ratio is the cost of
// the server, the protocol and the pipe stand-in over the kernel's own round trip.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "benchmark/benchmark.h"
#include "core/utf.h"
#include "lrpc/simple.h"
#include "platform/win32.h"
#include "winsim/testing/temp_machine.h"

namespace {

const std::string kRequest(
    "\x03\x02\x00\x00\x00\x04"
    "abcdefgh"
    "\x00\x00",
    16);
const std::string kReply(
    "\x03\x00\x00\x00\x00\x04"
    "ab"
    "\x00\x0e\x00",
    11);

void Exchange(int fd, const std::string& out, size_t in) {
  if (write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) std::abort();
  char buf[256];
  size_t got = 0;
  while (got < in) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) std::abort();
    got += static_cast<size_t>(n);
  }
}

double UnixEchoRoundTrips(int64_t count) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  std::thread echo([&] {
    char buf[256];
    size_t pending = 0;
    for (;;) {
      ssize_t n = read(fds[1], buf, sizeof(buf));
      if (n <= 0) return;
      pending += static_cast<size_t>(n);
      // One reply for each whole request, as the server answers.
      while (pending >= kRequest.size()) {
        pending -= kRequest.size();
        if (write(fds[1], kReply.data(), kReply.size()) < 0) return;
      }
    }
  });
  auto start = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < count; ++i) Exchange(fds[0], kRequest, kReply.size());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  shutdown(fds[0], SHUT_RDWR);
  echo.join();
  close(fds[0]);
  close(fds[1]);
  return static_cast<double>(count) / seconds;
}

void BM_SessionServerRoundTrip(benchmark::State& state) {
  winsim::testing::TempMachine machine;
  const std::string path = "\\\\.\\pipe\\bench";
  auto server = lrpc::NewBasicSessionServer(path, {}, lrpc::NewSimpleMessageServer);
  if (!server.ok()) {
    state.SkipWithError(server.error().text().c_str());
    return;
  }
  (void)(*server)->RegisterMsgById(
      2,
      {"reply", [](lrpc::SessionCtxt&, const lrpc::ValueList&) -> std::optional<lrpc::ValueList> {
         return lrpc::ValueList{uint32_t{0}, std::string("ab"), lrpc::Nil{}};
       }});
  (void)(*server)->Start();
  auto wide = core::Utf8ToUtf16(path);
  HANDLE h =
      CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  auto client = pipeio::PipeFile::Wrap(h);
  if (!client.ok()) {
    state.SkipWithError("cannot open the pipe");
    return;
  }
  char buf[256];
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!(*client)->Write(kRequest.data(), kRequest.size()).ok()) std::abort();
    size_t got = 0;
    while (got < kReply.size()) {
      auto n = (*client)->Read(buf, sizeof(buf));
      if (!n.ok()) std::abort();
      got += *n;
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double pipe_rate = static_cast<double>(state.iterations()) / seconds;
  double unix_rate = UnixEchoRoundTrips(state.iterations());
  state.counters["server_rps"] = pipe_rate;
  state.counters["unix_echo_rps"] = unix_rate;
  state.counters["server_vs_unix"] = pipe_rate / unix_rate;
  (void)(*client)->Close();
  (void)(*server)->Stop();
  (void)(*server)->Wait();
}
BENCHMARK(BM_SessionServerRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
