// Log lines per second at INFO, with "LogLevel" read from the registry at every call as the
// settings store reads it, beside the same lines written straight to a file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "core/format.h"
#include "platform/logging/fileio/native_path.h"
#include "platform/logging/logging.h"
#include "platform/win32.h"
#include "winsim/testing/temp_machine.h"

namespace {

constexpr char16_t kKey[] = u"SOFTWARE\\Marvalen\\Agent";

// One open, read and close per call, as the settings store does; the value is JSON text.
core::Result<std::string> RegistrySetting(std::string_view name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return core::Error("Setting not found");
  }
  std::u16string wide(name.begin(), name.end());
  char16_t buf[64];
  DWORD size = sizeof buf, type = 0;
  LSTATUS rc =
      RegQueryValueExW(key, wide.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return core::Error("Setting not found");
  std::string text;
  for (DWORD i = 0; i < size / 2 && buf[i] != 0; ++i) text += static_cast<char>(buf[i]);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

struct Machine {
  Machine() {
    HKEY key = nullptr;
    DWORD disposition = 0;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                    &disposition);
    const char16_t value[] = u"\"INFO\"";
    RegSetValueExW(key, u"LogLevel", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value);
    RegCloseKey(key);
    logging::SetAdminCheck([] { return core::Result<bool>(true); });
    logging::SetSettingSource(&RegistrySetting);
  }
  ~Machine() {
    logging::Shutdown();
    logging::SetSettingSource(nullptr);
  }
  winsim::testing::TempMachine machine;
};

void BM_InfoLevelFromRegistry(benchmark::State& state) {
  Machine m;
  logging::Initialize("bench.log");
  int i = 0;
  for (auto _ : state) logging::Infof("benchmark line %d of user %s", i++, "alice");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InfoLevelFromRegistry);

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
