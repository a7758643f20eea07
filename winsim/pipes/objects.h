// What the rest of the stand-in needs of the named objects (objects.cc).
#pragma once

#include <filesystem>

namespace winsim {

// The folder of the machine's named objects (made by `winsim init`, mode 1777).
std::filesystem::path ObjectsDir();

}  // namespace winsim
