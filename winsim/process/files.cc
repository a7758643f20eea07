#include <sys/stat.h>

#include <cerrno>

#include "core/utf.h"
#include "winsim/core/kernel.h"
#include "winsim/core/machine.h"
#include "winsim/process/api.h"

namespace {

constexpr uint64_t kEpochDifference = 11644473600ull;  // 1601-01-01 to 1970-01-01, seconds

FILETIME FileTimeOf(const timespec& t) {
  uint64_t ticks = (static_cast<uint64_t>(t.tv_sec) + kEpochDifference) * 10000000ull +
                   static_cast<uint64_t>(t.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

extern "C" {

BOOL WINAPI GetFileAttributesExW(LPCWSTR file_name, GET_FILEEX_INFO_LEVELS info_level,
                                 LPVOID file_information) {
  if (file_name == nullptr || file_information == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (info_level != GetFileExInfoStandard) return Fail(ERROR_INVALID_PARAMETER);
  std::string name = core::Utf16ZToUtf8(file_name);
  if (name.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  std::filesystem::path path = winsim::MapWindowsPath(name);
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    switch (errno) {
      case ENOENT: {
        struct stat parent {};
        bool folder = stat(path.parent_path().c_str(), &parent) == 0 && S_ISDIR(parent.st_mode);
        return Fail(folder ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
      }
      case ENOTDIR:
      case ENAMETOOLONG:
        return Fail(ERROR_PATH_NOT_FOUND);
      case EACCES:
      case EPERM:
        return Fail(ERROR_ACCESS_DENIED);
      default:
        return Fail(ERROR_GEN_FAILURE);
    }
  }
  DWORD attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (S_ISLNK(st.st_mode)) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  if ((st.st_mode & 0222) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  if (attributes == 0) attributes = FILE_ATTRIBUTE_ARCHIVE;
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(file_information);
  data->dwFileAttributes = attributes;
  data->ftCreationTime = FileTimeOf(st.st_ctim);
  data->ftLastAccessTime = FileTimeOf(st.st_atim);
  data->ftLastWriteTime = FileTimeOf(st.st_mtim);
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // extern "C"
