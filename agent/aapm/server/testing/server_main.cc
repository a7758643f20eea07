// aapm_test_server [--pipe PATH] [--log NAME]
//
// Serves the password-management requests (AapmMsgs, with the real worker) on PATH (default
// \\.\pipe\ostrel_aapm) of the machine of WINSIM_ROOT, logging into NAME.log (default
// ostrel.log); prints "ready" once it serves and stops when its standard input ends. A test
// fixture of the tools' tests, standing in for the service until the service serves the pipe.
#include <cstdio>
#include <iostream>
#include <string>

#include "agent/aapm/server/requests.h"
#include "agent/aapm/server/testing/pipe_server.h"
#include "platform/logging/base/base.h"

int main(int argc, char** argv) {
  std::string pipe = aapm::server::testing::kAapmPipe;
  std::string log = "ostrel";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--pipe" || arg == "--log") && i + 1 < argc) {
      (arg == "--pipe" ? pipe : log) = argv[++i];
    } else {
      std::cerr << "usage: aapm_test_server [--pipe PATH] [--log NAME]\n";
      return 2;
    }
  }
  base::Init(log);
  auto server = aapm::server::testing::PipeServer::Start(aapm::server::AapmMsgs(), pipe);
  if (!server.ok()) {
    std::cerr << server.error().text() << "\n";
    base::Exit();
    return 1;
  }
  std::cout << "ready" << std::endl;
  while (std::cin.get() != std::char_traits<char>::eof()) {
  }
  server->reset();
  base::Exit();
  return 0;
}
