// The commands of `winsim logonui`, one a line: a script (exit 0 when every line held, 1 when
// a step or expectation did not, 2 for a line that is not understood, each naming its line),
// or a terminal, which gets a prompt and the tile redrawn.
#pragma once

#include <istream>
#include <string>

#include "winsim/logonui/host.h"

namespace winsim::logonui {

int RunScript(Host& host, std::istream& in, const std::string& name);
int RunTerminal(Host& host);

}  // namespace winsim::logonui
