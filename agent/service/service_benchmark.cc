// Start-up of the service: from StartServiceW to the logon pipe taking a client (the cloud up,
// the computer enrolled), against the same start of the stand-in's test service up to its one
// pipe taking a client. The ratio is what the service does before it serves logons: its log,
// its two local RPC pipes and its agent, beside the process start and dispatcher that both pay.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "cloudsim/fixture/fixture.h"
#include "core/utf.h"
#include "platform/win32.h"
#include "rest/cloudclient.h"
#include "winsim/process/process.h"
#include "winsim/scm/scm.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Program(const std::string& name) {
  return winsim::WindowsPathForLinuxPath(std::string(OSTREL_BINARY_DIR) + "/bin/" + name);
}

SC_HANDLE Create(SC_HANDLE manager, const char* name, const std::string& command) {
  WString wname = core::Utf8ToUtf16(name), wcommand = core::Utf8ToUtf16(command);
  return CreateServiceW(manager, wname.c_str(), wname.c_str(), SERVICE_ALL_ACCESS,
                        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                        wcommand.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Until a client can open the pipe.
bool WaitForPipe(const std::string& path, Clock::time_point deadline) {
  WString name = core::Utf8ToUtf16(path);
  while (Clock::now() < deadline) {
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

bool StopAndWait(SC_HANDLE service, const char* name) {
  SERVICE_STATUS status{};
  if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) return false;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    auto run = winsim::scm::CurrentRunState(name);
    if (!run || run->state == SERVICE_STOPPED) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// One start to the pipe taking a client, in seconds; negative on failure.
double StartToPipe(SC_HANDLE service, const char* name, const std::string& pipe) {
  auto start = Clock::now();
  if (!StartServiceW(service, 0, nullptr)) {
    std::fprintf(stderr, "%s: StartServiceW failed %u\n", name, GetLastError());
    return -1;
  }
  if (!WaitForPipe(pipe, start + std::chrono::seconds(10))) {
    std::fprintf(stderr, "%s: %s never took a client\n", name, pipe.c_str());
    return -1;
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Wait for the running state before the stop, which a start-pending service refuses.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    auto run = winsim::scm::CurrentRunState(name);
    if (run && run->state == SERVICE_RUNNING) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!StopAndWait(service, name)) {
    std::fprintf(stderr, "%s: the stop failed %u\n", name, GetLastError());
    return -1;
  }
  return seconds;
}

void BM_ServiceStartToLogonPipe(benchmark::State& state) {
  cloudsim::testing::CloudFixture cloud;
  rest::ResetProcessStateForTesting();
  cloud.WriteClientSettings();
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE ostrel = Create(manager, "ostrel", "\"" + Program("ostrel") + "\"");
  SC_HANDLE test = Create(manager, "winsim_test_service",
                          "\"" + Program("winsim_test_service") + "\" normal \\\\.\\pipe\\probe");
  if (ostrel == nullptr || test == nullptr) {
    state.SkipWithError("cannot create the services");
    return;
  }
  double service_total = 0, test_total = 0;
  for (auto _ : state) {
    double s = StartToPipe(ostrel, "ostrel", "\\\\.\\pipe\\ostrel");
    double t = StartToPipe(test, "winsim_test_service", "\\\\.\\pipe\\probe");
    if (s < 0 || t < 0) {
      state.SkipWithError("a start failed");
      break;
    }
    service_total += s;
    test_total += t;
    state.SetIterationTime(s);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["ostrel_ms"] = service_total / runs * 1e3;
  state.counters["test_service_ms"] = test_total / runs * 1e3;
  state.counters["ratio"] = test_total > 0 ? service_total / test_total : 0;
  CloseServiceHandle(ostrel);
  CloseServiceHandle(test);
  CloseServiceHandle(manager);
  rest::ResetProcessStateForTesting();
}
BENCHMARK(BM_ServiceStartToLogonPipe)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
