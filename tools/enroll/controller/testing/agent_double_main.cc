// A stand-in for the service program in tests of its callers: takes "-operation WORD", records
// its arguments, and ends as the test scripted for that operation (see agent_double.h).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Folder() {
  const char* root = std::getenv("WINSIM_ROOT");
  return std::string(root != nullptr ? root : "/var/lib/winsim") + "/agent_double";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  {
    std::ofstream calls(Folder() + "/calls", std::ios::app);
    calls << nlohmann::json(args).dump() << "\n";
  }
  std::string operation = args.size() == 2 && args[0] == "-operation" ? args[1] : "";
  // Script lines: OPERATION STATUS [stderr-1m] [signal N]
  std::ifstream script(Folder() + "/script");
  std::string line;
  while (std::getline(script, line)) {
    std::istringstream in(line);
    std::string op, word;
    int status = 0;
    if (!(in >> op >> status) || op != operation) continue;
    std::fprintf(stdout, "agent double: %s\n", operation.c_str());
    std::fflush(stdout);
    while (in >> word) {
      if (word == "stderr-1m") {
        std::string block(1024, 'e');
        for (int i = 0; i < 1024; ++i) std::fwrite(block.data(), 1, block.size(), stderr);
        std::fflush(stderr);
      } else if (word == "signal") {
        int sig = 0;
        in >> sig;
        std::fflush(stdout);
        std::signal(sig, SIG_DFL);
        std::raise(sig);
      }
    }
    return status;
  }
  return 0;
}
