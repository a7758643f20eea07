// A logon connection in memory: the client's bytes are given up front, the replies collected.
#pragma once

#include <string>

#include "agent/logonpipe/stream.h"

namespace agent::testing {

class MemoryStream : public Stream {
 public:
  // Each Read gives at most `chunk` bytes, so fields can be made to cross reads.
  explicit MemoryStream(std::string input, size_t chunk = 4096)
      : input_(std::move(input)), chunk_(chunk == 0 ? 1 : chunk) {}

  core::Result<size_t> Read(void* buffer, size_t size) override;
  core::Status Write(const void* data, size_t size) override;
  void SetReadDeadline(std::optional<Clock::time_point>) override { ++deadlines_set_; }
  core::Status Close() override;
  std::string RemoteAddr() const override { return "memory"; }

  // Writes fail from now on, as on a connection the client has closed.
  void FailWrites() { fail_writes_ = true; }

  const std::string& output() const { return output_; }
  size_t consumed() const { return pos_; }
  bool closed() const { return closed_; }
  int deadlines_set() const { return deadlines_set_; }

 private:
  std::string input_;
  size_t chunk_;
  size_t pos_ = 0;
  std::string output_;
  bool fail_writes_ = false;
  bool closed_ = false;
  int deadlines_set_ = 0;
};

}  // namespace agent::testing
