// Start-up cost of the tool: `skarrow --version` against a process that does nothing. The
// ratio shows what the tool does before it has read its options; it should stay small, since a
// tool loads nothing it does not need before parsing them.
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

const std::string kSkarrow = std::string(OSTREL_BINARY_DIR) + "/bin/skarrow";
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

void BM_SkarrowVersionAgainstNoop(benchmark::State& state) {
  winsim::testing::TempMachine machine;
  double tool = 0, noop = 0;
  for (auto _ : state) {
    double t = RunOnce(kSkarrow, {"--version"});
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
  state.counters["skarrow_ms"] = tool / runs * 1e3;
  state.counters["noop_ms"] = noop / runs * 1e3;
  state.counters["ratio"] = noop > 0 ? tool / noop : 0;
}
BENCHMARK(BM_SkarrowVersionAgainstNoop)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
