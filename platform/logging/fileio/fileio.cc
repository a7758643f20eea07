#include "platform/logging/fileio/fileio.h"

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/format.h"
#include "platform/common/private_file.h"
#include "platform/logging/fileio/native_path.h"
#include "platform/win32.h"

namespace fileio {

const core::Error kErrAlreadyLocked =
    core::Error::Sentinel("file is already locked by another process.");

namespace {

core::Error AlreadyLocked(std::string_view path) {
  return kErrAlreadyLocked.WithText(core::Format("%s is already locked by another process.", path));
}

// The process id recorded in a lock file; none when the file cannot be read or does not hold
// a number yet (its owner may be between creating and writing it).
std::optional<DWORD> RecordedPid(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  DWORD pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size() || pid == 0) return std::nullopt;
  return pid;
}

// Only a process id that names no process at all counts as gone; a process that we may not
// open is alive.
bool ProcessGone(DWORD pid) {
  if (pid == GetCurrentProcessId()) return false;
  SetLastError(ERROR_SUCCESS);
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (h != nullptr) {
    CloseHandle(h);
    return false;
  }
  return GetLastError() == ERROR_INVALID_PARAMETER;
}

// A new lock file, its owner's only from the call that makes it; errno tells why not.
std::FILE* CreateExclusive(const std::filesystem::path& file) {
  auto fd = common::OpenNoFollow(file, common::OpenHow::kCreateNew, 0600);
  if (!fd.ok()) return nullptr;  // errno as the open left it
  return common::StreamFromDescriptor(*fd, "wb");
}

void WritePid(std::FILE* fh) {
  std::string pid = std::to_string(GetCurrentProcessId());
  std::fwrite(pid.data(), 1, pid.size(), fh);
  std::fflush(fh);
}

// Removes the lock file when it still records the same ended process. A guard file keeps two
// processes from both taking the stale lock over, the second deleting the first one's new lock.
bool RemoveStaleLock(const std::filesystem::path& file, DWORD stale_pid) {
  std::filesystem::path guard = file;
  guard += ".takeover";
  std::FILE* g = CreateExclusive(guard);
  if (g == nullptr) {
    // A guard left by a process that ended during its takeover would block takeovers for good.
    if (auto holder = RecordedPid(guard); holder && ProcessGone(*holder)) {
      std::error_code ec;
      std::filesystem::remove(guard, ec);
    }
    return false;
  }
  WritePid(g);
  std::fclose(g);
  bool removed = false;
  if (RecordedPid(file) == stale_pid) {
    std::error_code ec;
    removed = std::filesystem::remove(file, ec);
  }
  std::error_code ec;
  std::filesystem::remove(guard, ec);
  return removed;
}

}  // namespace

FileLockData::~FileLockData() {
  if (fh_ != nullptr) std::fclose(fh_);
}

void FileLockData::Close() {
  if (fh_ == nullptr) return;
  std::fclose(fh_);
  fh_ = nullptr;
  std::error_code ec;
  std::filesystem::remove(NativePath(path_), ec);
}

core::Result<std::unique_ptr<FileLock>> Lock(std::string_view path) {
  std::filesystem::path file = NativePath(path);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::FILE* fh = CreateExclusive(file);
    if (fh != nullptr) {
      WritePid(fh);
      return std::unique_ptr<FileLock>(std::make_unique<FileLockData>(std::string(path), fh));
    }
    int err = errno;
    if (err != EEXIST) {
      return core::Errorf("open %s: %s", path, std::generic_category().message(err));
    }
    std::optional<DWORD> holder = RecordedPid(file);
    if (attempt > 0 || !holder || !ProcessGone(*holder) || !RemoveStaleLock(file, *holder)) {
      return AlreadyLocked(path);
    }
  }
  return AlreadyLocked(path);
}

}  // namespace fileio
