// `winsim dbgview [--lines N]`: prints each line of the debug output as "PID: TEXT" until
// stopped (or until N lines came).
#include <cstdio>
#include <string>

#include "winsim/dbgview/viewer.h"
#include "winsim/tool/commands.h"

namespace winsim::tool {

int DbgviewCommand(const Args& args) {
  long limit = -1;
  if (args.size() == 2 && args[0] == "--lines") {
    limit = std::strtol(args[1].c_str(), nullptr, 10);
  } else if (!args.empty()) {
    std::fprintf(stderr, "usage: winsim dbgview [--lines N]\n");
    return 2;
  }
  auto viewer = dbgview::Viewer::Start();
  if (!viewer.ok()) {
    std::fprintf(stderr, "winsim dbgview: %s\n", viewer.error().text().c_str());
    return 1;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  for (long n = 0; limit < 0 || n < limit;) {
    auto line = (*viewer)->Next(1000);
    if (!line) continue;
    std::printf("%u: %s", line->pid, line->text.c_str());
    std::fflush(stdout);
    ++n;
  }
  return 0;
}

}  // namespace winsim::tool
