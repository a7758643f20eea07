#include "tools/enroll/controller/testing/agent_double.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include "winsim/core/machine.h"
#include "winsim/process/process.h"

namespace controller::testing {

std::filesystem::path CopyProgram(const std::string& built, const std::filesystem::path& dir,
                                  const std::string& as) {
  std::filesystem::path to = dir / as;
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(std::filesystem::path(OSTREL_PROGRAM_DIR) / built, to,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(to, std::filesystem::perms(0755));
  return to;
}

AgentDouble::AgentDouble(const std::filesystem::path& dir, const std::string& service_name)
    : program_(CopyProgram("agent_double", dir, service_name)),
      folder_(winsim::RootPath() / "agent_double") {
  std::filesystem::create_directories(folder_);
  std::ofstream(folder_ / "script", std::ios::trunc);
  std::ofstream(folder_ / "calls", std::ios::trunc);
}

std::string AgentDouble::WindowsPath() const { return winsim::WindowsPathForLinuxPath(program_); }

void AgentDouble::Script(const std::string& operation, int status, bool megabyte_on_stderr,
                         int signal) {
  // The first line for an operation wins: a new script goes in front.
  std::string line = operation + " " + std::to_string(status);
  if (megabyte_on_stderr) line += " stderr-1m";
  if (signal != 0) line += " signal " + std::to_string(signal);
  std::ifstream in(folder_ / "script");
  std::string rest((std::istreambuf_iterator<char>(in)), {});
  std::ofstream(folder_ / "script", std::ios::trunc) << line << "\n" << rest;
}

void AgentDouble::ClearScript() { std::ofstream(folder_ / "script", std::ios::trunc); }

std::vector<std::vector<std::string>> AgentDouble::Calls() const {
  std::vector<std::vector<std::string>> calls;
  std::ifstream in(folder_ / "calls");
  std::string line;
  while (std::getline(in, line)) {
    calls.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
  }
  return calls;
}

std::vector<std::string> AgentDouble::Operations() const {
  std::vector<std::string> words;
  for (const auto& call : Calls()) {
    words.push_back(call.size() == 2 && call[0] == "-operation" ? call[1] : "?");
  }
  return words;
}

}  // namespace controller::testing
