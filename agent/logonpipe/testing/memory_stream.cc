#include "agent/logonpipe/testing/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace agent::testing {

core::Result<size_t> MemoryStream::Read(void* buffer, size_t size) {
  if (closed_) return ErrClosed;
  if (pos_ == input_.size()) return ErrEOF;
  size_t n = std::min({size, chunk_, input_.size() - pos_});
  std::memcpy(buffer, input_.data() + pos_, n);
  pos_ += n;
  return n;
}

core::Status MemoryStream::Write(const void* data, size_t size) {
  if (closed_) return ErrClosed;
  if (fail_writes_) return core::Error("write: broken pipe");
  output_.append(static_cast<const char*>(data), size);
  return core::Ok();
}

core::Status MemoryStream::Close() {
  if (closed_) return ErrClosed;
  closed_ = true;
  return core::Ok();
}

}  // namespace agent::testing
