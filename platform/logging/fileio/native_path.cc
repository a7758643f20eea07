#include "platform/logging/fileio/native_path.h"

#ifdef _WIN32
#include "core/utf.h"
#else
#include "winsim/core/machine.h"
#endif

namespace fileio {

std::filesystem::path NativePath(std::string_view windows_path) {
#ifdef _WIN32
  return std::filesystem::path(core::Utf8ToUtf16(windows_path));
#else
  return winsim::MapWindowsPath(windows_path);
#endif
}

}  // namespace fileio
