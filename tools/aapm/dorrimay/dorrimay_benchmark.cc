// Start-up cost of the check-out tool: `dorrimay --version` against a process that does
// nothing. The account tools start their log before they read their options, so the ratio
// shows loading the program, opening its log (which reads "LogLevel" from the registry) and
// parsing; it should stay small, since the tool loads nothing it does not need for that.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "winsim/testing/temp_machine.h"

extern char** environ;

namespace {

const std::string kDorrimay = std::string(OSTREL_BINARY_DIR) + "/bin/dorrimay";
const std::string kNoop = "/bin/true";

// Runs the program with its output thrown away; the time from spawn to its end.
double RunOnce(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(end - start).count();
}

void BM_DorrimayVersionAgainstNoop(benchmark::State& state) {
  winsim::testing::TempMachine machine;
  double tool = 0, noop = 0;
  for (auto _ : state) {
    double t = RunOnce(kDorrimay, {"--version"});
    double n = RunOnce(kNoop, {});
    if (t < 0 || n < 0) {
      state.SkipWithError("a process failed");
      return;
    }
    tool += t;
    noop += n;
    state.SetIterationTime(t);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["dorrimay_ms"] = tool / runs * 1e3;
  state.counters["noop_ms"] = noop / runs * 1e3;
  state.counters["ratio"] = noop > 0 ? tool / noop : 0;
}
BENCHMARK(BM_DorrimayVersionAgainstNoop)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
