// Test fixture for the tools' tests, until the service itself serves the pipe: the server
// program aapm_test_server as a separate process on the current machine, serving the real
// AapmMsgs with the real worker on the password-management pipe. The worker takes the
// service's confidential cloud client from the machine's settings, as the service does, so a
// test writes them first (cloudsim::testing::CloudFixture::WriteClientSettings, and
// "ResourceID").
//
//   cloudsim::testing::CloudFixture cloud;   // the machine, and a cloud trusted by it
//   cloud.WriteClientSettings();
//   auto server = aapm::server::testing::ServerProcess::Start();
//   ASSERT_TRUE(server.ok()) << server.error().text();
//   // run the tool; it reaches \\.\pipe\ostrel_aapm
//
// A test target that uses it links agent_aapm_server_testing and names aapm_test_server among
// its dependencies, so that the program is built first; the fuzz build makes no tests, hence:
//   if(TARGET my_test)
//     add_dependencies(my_test aapm_test_server)
//   endif()
#pragma once

#include <memory>
#include <string>

#include "agent/aapm/server/testing/pipe_server.h"
#include "core/result.h"
#include "winsim/testing/running_program.h"

namespace aapm::server::testing {

// Where the build puts the program.
std::string ServerProgramPath();

class ServerProcess {
 public:
  // Starts the program and waits (up to 10 s) until it serves `endpoint`; its log goes to
  // "<log_name>.log" in the machine's log folder, at the level of the "LogLevel" setting.
  static core::Result<std::unique_ptr<ServerProcess>> Start(const std::string& endpoint = kAapmPipe,
                                                            const std::string& log_name = "ostrel");
  // Stops it as Stop does, if Stop was not called.
  ~ServerProcess() { (void)program_.Stop(); }

  int pid() const { return program_.pid(); }
  // Asks it to end (it closes its pipe and waits for its connections) and gives its exit
  // status: 0 after a clean stop.
  int Stop() { return program_.Stop(); }

 private:
  explicit ServerProcess(winsim::testing::RunningProgram program) : program_(std::move(program)) {}

  winsim::testing::RunningProgram program_;
};

}  // namespace aapm::server::testing
