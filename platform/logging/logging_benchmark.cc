// Log lines per second at INFO, with "LogLevel" read from the settings store at every call,
// beside the same lines written straight to a file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "core/format.h"
#include "platform/logging/fileio/native_path.h"
#include "platform/logging/logging.h"
#include "platform/win32.h"
#include "settings/store.h"
#include "winsim/testing/temp_machine.h"

namespace {

struct Machine {
  Machine() {
    (void)settings::SetSetting("LogLevel", false, std::string("INFO"));
    logging::SetAdminCheck([] { return core::Result<bool>(true); });
    logging::SetSettingSource(&settings::GetStringSetting);
  }
  ~Machine() {
    logging::Shutdown();
    logging::SetSettingSource(nullptr);
  }
  winsim::testing::TempMachine machine;
};

void BM_InfoLevelFromSettings(benchmark::State& state) {
  Machine m;
  logging::Initialize("bench.log");
  int i = 0;
  for (auto _ : state) logging::Infof("benchmark line %d of user %s", i++, "alice");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InfoLevelFromSettings);

void BM_InfoLevelFromMemory(benchmark::State& state) {
  Machine m;
  logging::SetSettingSource([](std::string_view) { return core::Result<std::string>("INFO"); });
  logging::Initialize("bench.log");
  int i = 0;
  for (auto _ : state) logging::Infof("benchmark line %d of user %s", i++, "alice");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InfoLevelFromMemory);

// A dropped line costs the one registry read.
void BM_DroppedDebugLine(benchmark::State& state) {
  Machine m;
  logging::Initialize("bench.log");
  int i = 0;
  for (auto _ : state) logging::Debugf("benchmark line %d of user %s", i++, "alice");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DroppedDebugLine);

void BM_StraightToFile(benchmark::State& state) {
  Machine m;
  auto path = fileio::NativePath("C:\\ProgramData\\bench-direct.log");
  std::FILE* f = std::fopen(path.c_str(), "ab");
  std::setvbuf(f, nullptr, _IONBF, 0);
  int i = 0;
  for (auto _ : state) {
    std::string line =
        "INFO : 2024/05/01 10:20:30.123456 logging_benchmark.cc:99: [4711] " +
        core::Format("benchmark line %d of user %s", i++, std::string_view("alice")) + "\n";
    std::fwrite(line.data(), 1, line.size(), f);
  }
  std::fclose(f);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StraightToFile);

}  // namespace

BENCHMARK_MAIN();
