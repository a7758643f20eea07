// A program run as a separate process beside the test: the test writes to its standard input
// and reads its standard output line by line against deadlines; closing its standard input
// asks it to end. The process is made by posix_spawn, never by a bare fork: a child forked
// while another thread of the test holds the allocator's lock (a server's connection task
// winding down) would block for good at its first allocation.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace winsim::testing {

class RunningProgram {
 public:
  // Starts `path` with `args` (argv[0] is `path`) as `uid` (through setpriv when it is not 0),
  // standard error shared with the test; nullopt when it cannot be started.
  static std::optional<RunningProgram> Start(const std::string& path,
                                             const std::vector<std::string>& args, uid_t uid = 0);
  RunningProgram(RunningProgram&& other) noexcept;
  RunningProgram& operator=(RunningProgram&&) = delete;
  // A program still running is killed.
  ~RunningProgram();

  pid_t pid() const { return pid_; }
  // Writes all of `text` to its standard input; false when it no longer reads.
  bool Write(const std::string& text);
  // Closes its standard input.
  void CloseInput();
  // The next line of its standard output without the line end, or nullopt when the output
  // ends or `timeout` passes first.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Closes its standard input and waits up to `timeout` for it to end; then kills it. Gives
  // its exit status, or 128 + the signal that ended it.
  int Stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  RunningProgram(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out) {}

  pid_t pid_ = -1;
  int in_ = -1;   // its standard input, our end
  int out_ = -1;  // its standard output, our end
  std::string buffered_;
};

}  // namespace winsim::testing
