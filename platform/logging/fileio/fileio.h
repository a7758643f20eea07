// The exclusive lock file with which the service notices a second service process.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace fileio {

// Identity of the error for a lock file that another live process holds; its text is
// "<path> is already locked by another process.".
extern const core::Error kErrAlreadyLocked;

class FileLock {
 public:
  virtual ~FileLock() = default;
  // Closes the file and deletes it; failures of either step are ignored.
  virtual void Close() = 0;
};

class FileLockData : public FileLock {
 public:
  FileLockData(std::string path, std::FILE* fh) : path_(std::move(path)), fh_(fh) {}
  ~FileLockData() override;
  FileLockData(const FileLockData&) = delete;
  FileLockData& operator=(const FileLockData&) = delete;

  void Close() override;
  const std::string& path() const { return path_; }

 private:
  std::string path_;  // Windows path
  std::FILE* fh_;
};

// Creates the lock file at the Windows path `path` exclusively and writes this process's id
// into it. A lock file whose recorded process has ended is stale and is taken over, so a
// crashed holder does not block every later process. Otherwise an existing file gives
// kErrAlreadyLocked, and any other failure is returned as it is.
core::Result<std::unique_ptr<FileLock>> Lock(std::string_view path);

}  // namespace fileio
