// How the stand-in makes a Windows process out of a Linux one: the command line's splitting.
// Internal to winsim and its tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace winsim {

// The arguments of a Windows command line as the C runtime splits them: the first (the
// program) ends at a blank outside quotes and takes no escapes; in the others, 2n backslashes
// before a quote are n backslashes and the quote opens or closes a quoted part, 2n+1 are n
// and a literal quote, other backslashes are themselves, and "" inside a quoted part is a
// literal quote.
std::vector<std::string> SplitCommandLine(std::u16string_view command_line);

}  // namespace winsim
