#include "platform/common/native_path.h"

#ifdef _WIN32
#include "core/utf.h"
#else
#include "winsim/core/machine.h"
#endif

namespace common {

std::filesystem::path NativePath(std::string_view windows_path) {
#ifdef _WIN32
  return std::filesystem::path(core::Utf8ToUtf16(windows_path));
#else
  return winsim::MapWindowsPath(windows_path);
#endif
}

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
  return _wfopen(path.c_str(), core::Utf8ToUtf16(mode).c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

}  // namespace common
