// A debug viewer: the reader's side of the system's debug-output buffer in the global
// namespace (a 4096-byte mapping, the writer's process id and its text; one event says the
// buffer is free, another that a line is in it). `winsim dbgview` and tests use it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "winsim/core/wintypes.h"

namespace winsim::dbgview {

struct Line {
  DWORD pid = 0;
  std::string text;  // the narrow text as written, with its line feed when it had one
};

class Viewer {
 public:
  // Makes the buffer and its events, open to everyone; fails while another viewer has them.
  static core::Result<std::unique_ptr<Viewer>> Start();
  ~Viewer();
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  // The next line, waiting up to `milliseconds`; nullopt when none came.
  std::optional<Line> Next(DWORD milliseconds);

 private:
  Viewer() = default;
  HANDLE buffer_ready_ = nullptr;
  HANDLE data_ready_ = nullptr;
  HANDLE section_ = nullptr;
  const char* view_ = nullptr;
};

}  // namespace winsim::dbgview
