// The service controller of the enrollment and unenrollment tools: it installs, starts, stops
// and removes the client service by running the service program with "-operation WORD" and
// judging the outcome by the program's exit status alone.
//
//   ASSIGN_OR_RETURN(auto agent, controller::SpawnToolAgentController("maskelby"));
//   core::Status st = agent->Stop();  // "exit status 13": the service is not installed
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace controller {

class AgentController {
 public:
  virtual ~AgentController() = default;
  // Each runs the service program once and waits for it. None on exit status 0; otherwise an
  // error whose text is "exit status " and the status in decimal, and nothing after it (the
  // program's own messages are never shown or logged); the process-creation error when the
  // program cannot be started at all.
  virtual core::Status Install() = 0;
  virtual core::Status Start() = 0;
  virtual core::Status Stop() = 0;
  virtual core::Status Uninstall() = 0;
};

// One prepared run of a child program.
class AgentSubproc {
 public:
  virtual ~AgentSubproc() = default;
  // Runs the child, waits for it to end and puts what it wrote on standard output and standard
  // error together (its first kMaxCombinedOutput bytes) into `output`.
  virtual core::Status CombinedOutput(std::string& output) = 0;
};

inline constexpr size_t kMaxCombinedOutput = 1 << 20;

// Prepares (does not start) a run of the program at `path` with exactly `args`.
using AgentLauncher = std::function<std::unique_ptr<AgentSubproc>(
    const std::string& path, const std::vector<std::string>& args)>;

// A run of a program through CreateProcessW: standard input from the null device, standard
// output and standard error on one pipe read to its end, the tool's environment and working
// folder.
class SystemSubproc : public AgentSubproc {
 public:
  struct Command {
    std::string path;  // a Windows path
    std::vector<std::string> args;
  };
  explicit SystemSubproc(Command cmd) : cmd(std::move(cmd)) {}
  core::Status CombinedOutput(std::string& output) override;

 private:
  Command cmd;
};

// The launcher every tool uses: a SystemSubproc.
std::unique_ptr<AgentSubproc> DefaultLauncher(const std::string& path,
                                              const std::vector<std::string>& args);

// The command line of `path` and `args` as the C runtime splits it back: the program in quotes,
// each argument quoted only when it has to be.
std::string BuildCommandLine(const std::string& path, const std::vector<std::string>& args);

class MarvalenAgentController : public AgentController {
 public:
  MarvalenAgentController(std::string agentPath, AgentLauncher launch)
      : agentPath(std::move(agentPath)), launch(std::move(launch)) {}

  core::Status Install() override { return operation("install"); }
  core::Status Start() override { return operation("start"); }
  core::Status Stop() override { return operation("stop"); }
  core::Status Uninstall() override { return operation("uninstall"); }

 private:
  core::Status operation(const std::string& word);

  std::string agentPath;
  AgentLauncher launch;
};

// A controller for the service program at `path` (a Windows path), or the file system's error
// when the path cannot be looked at (as a rule: it does not exist). Existence only is checked.
// `launch` is for tests; the tools take the default.
core::Result<std::unique_ptr<AgentController>> SpawnAgentController(
    const std::string& path, AgentLauncher launch = DefaultLauncher);

// The service program beside a tool: the tool's own path (empty when it cannot be told) with
// every occurrence of `toolName` replaced by the service's name ("ostrel", under the second
// brand "TalvenorSvc"), comparing with case.
std::string AgentProgramPath(std::string_view toolName);

// SpawnAgentController for AgentProgramPath. A derived path equal to the tool's own (its name
// holds no `toolName`) fails as a missing program (ERROR_FILE_NOT_FOUND): a tool never runs
// itself as the service program.
core::Result<std::unique_ptr<AgentController>> SpawnToolAgentController(
    std::string_view toolName, AgentLauncher launch = DefaultLauncher);

}  // namespace controller
