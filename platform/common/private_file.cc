#include "platform/common/private_file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <system_error>

#include "core/format.h"
#include "platform/common/folders.h"

namespace common {

const core::Error kErrUntrustedFile =
    core::Error::Sentinel("the file may have been planted by another account");

namespace {

// Leaves errno as the failing call set it, for callers that tell causes apart by it.
core::Error OpenError(const std::filesystem::path& path, int err) {
  core::Error e =
      core::Errorf("open %s: %s", path.string(), std::generic_category().message(err));
  errno = err;
  return e;
}

#ifndef _WIN32
// A file of the folder's group in a folder shared with the Administrators: only they and the
// local system account make entries there, so another administrator made it.
bool AdministratorsFile(const std::filesystem::path& path, const struct stat& st) {
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  struct stat dir {};
  return SharedWithAdministrators(folder) && stat(folder.c_str(), &dir) == 0 &&
         dir.st_gid == st.st_gid;
}
#endif

}  // namespace

#ifdef _WIN32

core::Result<int> OpenNoFollow(const std::filesystem::path& path, OpenHow how, unsigned,
                               uint64_t* size) {
  DWORD access = how == OpenHow::kReadExisting ? GENERIC_READ : FILE_APPEND_DATA;
  DWORD disposition = how == OpenHow::kCreateNew ? CREATE_NEW : OPEN_EXISTING;
  HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    int err = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? ENOENT
              : e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS  ? EEXIST
                                                                     : EACCES;
    return OpenError(path, err);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      info.nNumberOfLinks != 1) {
    CloseHandle(h);
    return kErrUntrustedFile.WithText(core::Format("%s: %s", path.string(), kErrUntrustedFile.text()));
  }
  if (size != nullptr) {
    *size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }
  int flags = how == OpenHow::kReadExisting ? _O_RDONLY : (_O_APPEND | _O_WRONLY);
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return OpenError(path, EMFILE);
  }
  return fd;
}

std::FILE* StreamFromDescriptor(int fd, const char* stream_mode, bool unbuffered) {
  std::FILE* f = _fdopen(fd, stream_mode);
  if (f == nullptr) {
    _close(fd);
    return nullptr;
  }
  if (unbuffered) std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

void CloseDescriptor(int fd) { _close(fd); }

#else

core::Result<int> OpenNoFollow(const std::filesystem::path& path, OpenHow how, unsigned mode,
                               uint64_t* size) {
  int flags = O_NOFOLLOW | O_CLOEXEC;
  switch (how) {
    case OpenHow::kAppendExisting:
      flags |= O_WRONLY | O_APPEND;
      break;
    case OpenHow::kCreateNew:
      // O_EXCL also refuses a link, dangling or not, where the file would be.
      flags |= O_WRONLY | O_APPEND | O_CREAT | O_EXCL;
      break;
    case OpenHow::kReadExisting:
      flags |= O_RDONLY;
      break;
  }
  // The mode is given here, in the call that makes the file: there is no moment in which the
  // file exists with the umask's wider default.
  int fd = open(path.c_str(), flags, static_cast<mode_t>(mode & 0777));
  if (fd < 0) return OpenError(path, errno);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int err = errno;
    close(fd);
    return OpenError(path, err);
  }
  if (how == OpenHow::kCreateNew) {
    // The umask may have taken bits away (never added any): put back exactly what was asked.
    if ((st.st_mode & 0777) != (mode & 0777) && fchmod(fd, static_cast<mode_t>(mode & 0777)) != 0) {
      int err = errno;
      close(fd);
      return OpenError(path, err);
    }
  } else if (!S_ISREG(st.st_mode) || st.st_nlink != 1 ||
             (how == OpenHow::kAppendExisting &&
              ((st.st_uid != geteuid() && st.st_uid != 0 && !AdministratorsFile(path, st)) ||
               (st.st_mode & 07777 & ~static_cast<mode_t>(mode & 0777)) != 0))) {
    // What is written to must be the writer's own (or, in a folder the Administrators share,
    // one of theirs) and no wider open than its own files; what is only read must merely be a
    // plain file of one name.
    close(fd);
    return kErrUntrustedFile.WithText(core::Format("%s: %s", path.string(), kErrUntrustedFile.text()));
  }
  if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  return fd;
}

std::FILE* StreamFromDescriptor(int fd, const char* stream_mode, bool unbuffered) {
  std::FILE* f = fdopen(fd, stream_mode);
  if (f == nullptr) {
    close(fd);
    return nullptr;
  }
  if (unbuffered) std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

void CloseDescriptor(int fd) { close(fd); }

#endif

}  // namespace common
