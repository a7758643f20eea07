#include "agent/service/program.h"

#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "agent/service/control.h"
#include "agent/service/logon_factory.h"
#include "agent/service/options.h"
#include "agent/service/service.h"
#include "cli/cli.h"
#include "cli/service_status.h"
#include "core/format.h"
#include "mdm/mdm.h"
#include "platform/logging/base/base.h"
#include "platform/version/version.h"

namespace agent::service {
namespace {

// One status line on standard error, after the local date and time.
template <typename... Args>
void StatusLine(std::string_view format, const Args&... args) {
  std::time_t now = std::time(nullptr);
  char stamp[32] = {};
  if (const std::tm* local = std::localtime(&now)) {
    std::strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S ", local);
  }
  std::cerr << stamp << core::Format(format, args...) << "\n";
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Operation {
  const char* name;
  const char* first_line;
  core::Status (*run)(const ServiceConfig&);
};

constexpr Operation kOperations[] = {
    {"start", "Starting service...", Start},
    {"stop", "Stopping service...", Stop},
    {"install", "Registering service...", Install},
    {"uninstall", "Removing service...", Uninstall},
};

std::unique_ptr<Agent> MakeAgent() {
  AgentParts parts;
  parts.service_name = cli::OstrelServiceName();
  parts.newConnectionHandler = LogonHandlerFactory();
  parts.isMdmEnrolled = mdm::IsEnrolled;
  return std::make_unique<ostrelAgent>(std::move(parts));
}

}  // namespace

void doExit(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  base::Exit();
  std::_Exit(status);
}

void Main(int argc, char** argv) {
  base::Init("ostrel-cli");
  std::vector<std::string> args(argv + 1, argv + argc);
  ParseFailure failure;
  auto options = ParseOptions(args, &failure);
  if (!options.ok()) {
    if (!failure.complaint.empty()) std::cerr << failure.complaint << "\n";
    std::cerr << OptionList();
    doExit(2);
  }
  if (!options->rest.empty()) {
    std::cout << "Unrecognized command line arguments. Please use arguments as follows:";
    std::cout.flush();
    std::cerr << OptionList();
    doExit(1);
  }
  const std::string name = cli::OstrelServiceName();
  if (options->version) {
    std::cout << version::GetVersionString(name) << "\n";
    doExit(0);
  }
  if (!cli::UserIsPrivileged()) {
    std::cout << "User is not privileged to run " << name << "\n";
    doExit(1);
  }
  auto config = BuildConfig(options->username, options->password);
  if (!config.ok()) {
    StatusLine("Error during initialization: %v", config.error());
    doExit(1);
  }
  Service service(MakeAgent);
  if (!options->operation.empty()) {
    std::string op = Lower(options->operation);
    for (const Operation& o : kOperations) {
      if (op != o.name) continue;
      StatusLine("%s", o.first_line);
      auto st = o.run(*config);
      if (!st.ok()) {
        StatusLine("Error during '%s': %v", op, st.error());
        doExit(IsNotInstalled(st.error()) ? 13 : 1);
      }
      doExit(0);
    }
    std::cerr << OptionList();
    doExit(1);
  }
  if (auto st = RunService(name, service); !st.ok()) {
    StatusLine("Error during run: %v", st.error());
  }
  doExit(0);
}

}  // namespace agent::service
