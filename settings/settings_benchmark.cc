// Settings reads through the typed getters beside a bare registry value read of the same value
// on a handle held open: the difference is the key open and close, and the JSON decoding, that
// every getter call pays so that another program's change is seen at once.
#include <benchmark/benchmark.h>

#include <string>

#include "core/utf.h"
#include "platform/win32.h"
#include "settings/parameters.h"
#include "settings/store.h"
#include "winsim/testing/temp_machine.h"

namespace {

using namespace std::chrono_literals;

struct Machine {
  Machine() {
    (void)settings::SetSetting("LogLevel", false, std::string("INFO"));
    (void)settings::SetSetting("agent.http.timeout", false, std::chrono::nanoseconds(90s));
  }
  winsim::testing::TempMachine machine;
};

void BM_GetStringSetting(benchmark::State& state) {
  Machine m;
  for (auto _ : state) benchmark::DoNotOptimize(settings::GetStringSetting("LogLevel"));
}
BENCHMARK(BM_GetStringSetting);

void BM_GetTimeDurationSettingWithDefault(benchmark::State& state) {
  Machine m;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        settings::GetTimeDurationSettingWithDefault("agent.http.timeout", 2min));
  }
}
BENCHMARK(BM_GetTimeDurationSettingWithDefault);

// An absent value: the getter's default after a failed lookup.
void BM_GetAbsentSettingWithDefault(benchmark::State& state) {
  Machine m;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        settings::GetTimeDurationSettingWithDefault("agent.ping.timeout", 20s));
  }
}
BENCHMARK(BM_GetAbsentSettingWithDefault);

// What the settings-editing tool does for one --get.
void BM_GetDisplayResult(benchmark::State& state) {
  Machine m;
  for (auto _ : state) {
    auto p = settings::GetParameter("agent.http.timeout");
    benchmark::DoNotOptimize(settings::GetDisplayResult(p, "agent.http.timeout"));
  }
}
BENCHMARK(BM_GetDisplayResult);

// The same value read with RegQueryValueExW on a key opened once.
void BM_BareRegistryRead(benchmark::State& state) {
  Machine m;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, settings::constSettingsRegistryPath().c_str(), 0,
                    KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    state.SkipWithError("settings key did not open");
    return;
  }
  BYTE data[256];
  for (auto _ : state) {
    DWORD type = 0;
    DWORD size = sizeof(data);
    benchmark::DoNotOptimize(RegQueryValueExW(key, WSTR("LogLevel"), nullptr, &type, data, &size));
  }
  RegCloseKey(key);
}
BENCHMARK(BM_BareRegistryRead);

// A bare read that opens and closes the key each time, as the getters do.
void BM_BareRegistryOpenAndRead(benchmark::State& state) {
  Machine m;
  BYTE data[256];
  for (auto _ : state) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, settings::constSettingsRegistryPath().c_str(), 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
      state.SkipWithError("settings key did not open");
      return;
    }
    DWORD type = 0;
    DWORD size = sizeof(data);
    benchmark::DoNotOptimize(RegQueryValueExW(key, WSTR("LogLevel"), nullptr, &type, data, &size));
    RegCloseKey(key);
  }
}
BENCHMARK(BM_BareRegistryOpenAndRead);

}  // namespace

BENCHMARK_MAIN();
