// The byte stream under one logon connection: a pipe in the service, memory in the fuzz target.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "core/result.h"

namespace agent {

using Clock = std::chrono::steady_clock;

// The peer closed its end at a point where nothing was owed: the loop's normal end.
inline const core::Error ErrEOF = core::Error::Sentinel("EOF");
// The peer closed its end inside a field.
inline const core::Error ErrUnexpectedEOF = core::Error::Sentinel("unexpected EOF");
// A read still pending when the read deadline passed.
inline const core::Error ErrTimeout = core::Error::Sentinel("i/o timeout");
// A line longer than its bound.
inline const core::Error ErrLineTooLong = core::Error::Sentinel("line too long");
// The stream or listener was closed; the accept loop ends on this text.
inline const core::Error ErrClosed = core::Error::Sentinel("use of closed network connection");

class Stream {
 public:
  virtual ~Stream() = default;
  // At least one byte, or ErrEOF, ErrTimeout or another error.
  virtual core::Result<size_t> Read(void* buffer, size_t size) = 0;
  // All of the bytes, or an error.
  virtual core::Status Write(const void* data, size_t size) = 0;
  // After `deadline` a read fails with ErrTimeout; none: reads wait without limit.
  virtual void SetReadDeadline(std::optional<Clock::time_point> deadline) = 0;
  virtual core::Status Close() = 0;
  // What the log calls the peer: for a pipe, its path.
  virtual std::string RemoteAddr() const = 0;
};

}  // namespace agent
