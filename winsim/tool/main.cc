// winsim: makes and inspects a stand-in machine, with the argument forms of the Windows tools
// it mirrors (reg.exe, net user, sc.exe, wevtutil, whoami, runas).
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "winsim/tool/commands.h"

int main(int argc, char** argv) {
  using winsim::tool::Args;
  const std::map<std::string, int (*)(const Args&)> commands = {
      {"init", &winsim::tool::InitCommand},
      {"whoami", &winsim::tool::WhoamiCommand},
      {"runas", &winsim::tool::RunasCommand},
      {"user", &winsim::tool::UserCommand},
      {"eventlog", &winsim::tool::EventlogCommand},
      {"reg", &winsim::tool::RegCommand},
      {"profile", &winsim::tool::ProfileCommand},
      {"sc", &winsim::tool::ScCommand},
      {"session", &winsim::tool::SessionCommand},
      {"dbgview", &winsim::tool::DbgviewCommand},
      {"boot", &winsim::tool::BootCommand},
      {"logonui", &winsim::tool::LogonuiCommand},
  };
  if (argc < 2 || commands.find(argv[1]) == commands.end()) {
    std::fprintf(stderr, "usage: winsim COMMAND [ARGS]\ncommands:");
    for (const auto& [name, fn] : commands) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\nthe machine is $WINSIM_ROOT, else /var/lib/winsim\n");
    return 2;
  }
  Args args(argv + 2, argv + argc);
  return commands.at(argv[1])(args);
}
