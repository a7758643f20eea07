#include <cstdio>
#include <cstring>

#include "winsim/core/machine.h"
#include "winsim/init/init.h"
#include "winsim/tool/commands.h"

namespace winsim::tool {

namespace {
int Usage() {
  std::fprintf(stderr,
               "usage: winsim init [--workstation|--server] [--computer NAME]\n"
               "                   [--domain NETBIOS:FQDN] [--mdm] [--no-ncrypt]\n"
               "                   [--trust CA.pem]... [--value 'HKLM\\Key\\Name=TYPE:data']...\n");
  return 2;
}
}  // namespace

int InitCommand(const Args& args) {
  InitOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--workstation") {
      options.server = false;
    } else if (a == "--server") {
      options.server = true;
    } else if (a == "--computer" && next(v)) {
      options.computer = v;
    } else if (a == "--domain" && next(v)) {
      auto colon = v.find(':');
      if (colon == std::string::npos) return Usage();
      options.domain_netbios = v.substr(0, colon);
      options.domain_fqdn = v.substr(colon + 1);
    } else if (a == "--mdm") {
      options.mdm = true;
    } else if (a == "--no-ncrypt") {
      options.ncrypt = false;
    } else if (a == "--trust" && next(v)) {
      options.trust.emplace_back(v);
    } else if (a == "--value" && next(v)) {
      // KEY\NAME=TYPE:DATA, the value name being the last component of the path.
      auto eq = v.find('=');
      auto slash = v.rfind('\\', eq);
      if (eq == std::string::npos || slash == std::string::npos) return Usage();
      options.values[v.substr(0, slash)][v.substr(slash + 1, eq - slash - 1)] = v.substr(eq + 1);
    } else {
      return Usage();
    }
  }
  auto st = InitMachine(options);
  if (!st.ok()) {
    std::fprintf(stderr, "winsim init: %s\n", st.error().text().c_str());
    return 1;
  }
  std::printf("machine made at %s\n", RootPath().c_str());
  return 0;
}

}  // namespace winsim::tool
