// A stand-in service program for tests of the tools that run it (program `agent_double`).
// A test puts the double into a folder of its own under the service's name, with the tools
// copied beside it under their plain names (a copy, not a link: a link may resolve to the build
// folder, whose name is not the one the tool derives the service's path from), scripts how
// each operation ends, and reads back every run's arguments. Script and record live in the
// machine root ("<root>/agent_double/"), so each test's machine has its own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace controller::testing {

// Copies the built program `built` (under build/bin) to `dir` / `as`, executable; gives the
// copy's path.
std::filesystem::path CopyProgram(const std::string& built, const std::filesystem::path& dir,
                                  const std::string& as);

class AgentDouble {
 public:
  // The double as `dir` / `service_name` ("ostrel"; "TalvenorSvc" for the second brand), for
  // the current machine.
  explicit AgentDouble(const std::filesystem::path& dir,
                       const std::string& service_name = "ostrel");

  const std::filesystem::path& program() const { return program_; }
  // The program's path as Windows code names it ("Z:\tmp\...\ostrel").
  std::string WindowsPath() const;

  // How "-operation `operation`" ends from now on: with `status`, after writing 1 MiB to
  // standard error (`megabyte_on_stderr`), or killed by `signal` (not 0).
  void Script(const std::string& operation, int status, bool megabyte_on_stderr = false,
              int signal = 0);
  // Forgets the script: every operation ends with 0 again.
  void ClearScript();
  // Every run's arguments (without the program), in order.
  std::vector<std::vector<std::string>> Calls() const;
  // The operation words of the runs, "?" for a run without exactly "-operation WORD".
  std::vector<std::string> Operations() const;

 private:
  std::filesystem::path program_;
  std::filesystem::path folder_;
};

}  // namespace controller::testing
