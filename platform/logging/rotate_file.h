// A log file that rotates itself by size: before a write that would take the file past its
// limit the file is moved to "<name>-<UTC time>.log", a new one is begun, and in the
// background the rotated files are compressed to ".gz" and the oldest beyond the kept count
// are deleted.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.h"

namespace logging {

struct RotationSettings {
  std::string path;       // Windows path of the log file
  uint64_t max_size = 0;  // bytes
  int max_backups = 0;    // rotated files kept; 0 keeps them all
  bool compress = false;  // gzip rotated files
};

// The line writers' target: one write per line.
class Output {
 public:
  virtual ~Output() = default;
  virtual core::Status Write(std::string_view data) = 0;
};

class RotatingFile : public Output {
 public:
  explicit RotatingFile(RotationSettings settings);
  ~RotatingFile() override;
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Opens the file for appending on the first write (creating its folder and the file when
  // missing); refuses a write larger than the limit.
  core::Status Write(std::string_view data) override;
  // Makes the current file a rotated one whatever its size and begins a new one.
  core::Status Rotate();
  // Closes the file and lets the background work that is due finish.
  void Close();

  const RotationSettings& settings() const { return settings_; }

 private:
  core::Status OpenExistingOrNew(size_t write_len);
  core::Status OpenNew();
  core::Status RotateLocked();
  void CloseFileLocked();
  void RequestMill();
  void MillLoop(std::stop_token stop);
  void MillRunOnce();

  const RotationSettings settings_;

  std::mutex mu_;  // guards file_, size_ and the rotation
  std::FILE* file_ = nullptr;
  uint64_t size_ = 0;

  std::mutex mill_mu_;  // guards mill_pending_ and mill_
  std::condition_variable_any mill_cv_;
  bool mill_pending_ = false;
  std::jthread mill_;
};

// The rotated file name for `path` at the UTC time given in milliseconds since 1970:
// "C:\x\ostrel.log" -> "C:\x\ostrel-2024-05-01T10-20-30.123.log".
std::string BackupName(std::string_view path, int64_t unix_millis);

}  // namespace logging
