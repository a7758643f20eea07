#include "agent/aapm/server/testing/server_process.h"

#include <chrono>

#include "core/format.h"

namespace aapm::server::testing {

std::string ServerProgramPath() { return AAPM_TEST_SERVER; }

core::Result<std::unique_ptr<ServerProcess>> ServerProcess::Start(const std::string& endpoint,
                                                                  const std::string& log_name) {
  auto program = winsim::testing::RunningProgram::Start(ServerProgramPath(),
                                                        {"--pipe", endpoint, "--log", log_name});
  if (!program) return core::Errorf("cannot start %s", ServerProgramPath());
  auto line = program->ReadLine(std::chrono::seconds(10));
  if (line != "ready") {
    int status = program->Stop();
    return core::Errorf("%s did not start (exit status %d)", ServerProgramPath(), status);
  }
  return std::unique_ptr<ServerProcess>(new ServerProcess(std::move(*program)));
}

}  // namespace aapm::server::testing
