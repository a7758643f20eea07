// The subcommands of the `winsim` tool. Each facility implements its own; every one takes the
// arguments after its name and returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace winsim::tool {

using Args = std::vector<std::string>;

int InitCommand(const Args& args);
int WhoamiCommand(const Args& args);
int RunasCommand(const Args& args);
int UserCommand(const Args& args);
int EventlogCommand(const Args& args);
int RegCommand(const Args& args);
int ProfileCommand(const Args& args);
int ScCommand(const Args& args);
int SessionCommand(const Args& args);
int DbgviewCommand(const Args& args);
int BootCommand(const Args& args);
int LogonuiCommand(const Args& args);

}  // namespace winsim::tool
