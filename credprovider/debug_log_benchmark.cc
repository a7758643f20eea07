// What a debug-log line costs while no viewer listens, against formatting it alone.
#include <benchmark/benchmark.h>

#include <chrono>

#include "credprovider/debug_log.h"
#include "winsim/testing/temp_machine.h"

namespace {

void FormatOnly() {
  WCHAR buffer[4096];
  StringCchPrintfW(buffer, 4096, WSTR("[RuvurER(%6d)->%40S    DEBUG]: Moving from auth state %d to %d"),
                   GetCurrentProcessId(), "MfaCredential::SetAuthState", 1, 2);
  benchmark::DoNotOptimize(buffer);
}

void LogLine() { LOG_DEBUG("MfaCredential::SetAuthState", "Moving from auth state %d to %d", 1, 2); }

void BM_LogLineWithoutViewer(benchmark::State& state) {
  winsim::testing::TempMachine machine;
  for (auto _ : state) LogLine();
}
BENCHMARK(BM_LogLineWithoutViewer);

void BM_FormatOnly(benchmark::State& state) {
  for (auto _ : state) FormatOnly();
}
BENCHMARK(BM_FormatOnly);

// The two side by side in one run: "ratio" is a line's cost over its formatting's.
void BM_LogLineOverFormatRatio(benchmark::State& state) {
  winsim::testing::TempMachine machine;
  using Clock = std::chrono::steady_clock;
  Clock::duration logged{}, formatted{};
  for (auto _ : state) {
    auto a = Clock::now();
    for (int i = 0; i < 20; ++i) LogLine();
    auto b = Clock::now();
    for (int i = 0; i < 20; ++i) FormatOnly();
    auto c = Clock::now();
    logged += b - a;
    formatted += c - b;
  }
  state.counters["ratio"] =
      static_cast<double>(logged.count()) / static_cast<double>(formatted.count() ? formatted.count() : 1);
}
BENCHMARK(BM_LogLineOverFormatRatio)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
