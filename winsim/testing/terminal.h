// A program run on a pseudo-terminal of its own, driven as a user at a console would: wait for
// text it shows (by deadline), type, and afterwards read its exit status and the terminal's
// modes as it left them. The terminal is its controlling terminal and its standard input,
// output and error; the process is made by posix_spawn in a session of its own (what forkpty
// would do, without a fork in the test's process: see running_program.h).
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace winsim::testing {

class Terminal {
 public:
  // Starts `path` with `args` (argv[0] is `path`); nullopt when it cannot be started.
  static std::optional<Terminal> Start(const std::string& path,
                                       const std::vector<std::string>& args);
  Terminal(Terminal&& other) noexcept;
  Terminal& operator=(Terminal&&) = delete;
  // A program still running is killed.
  ~Terminal();

  // Reads what the program shows until `text` appears after the end of the last text waited
  // for; false when `timeout` passes (or the terminal closes) first.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout);
  // Everything shown so far, and what came after the last text waited for.
  const std::string& Output() const { return output_; }
  std::string Unread() const { return output_.substr(consumed_); }
  // Types `keys` (a carriage return is the Enter key, "\x03" Ctrl-C).
  void Type(const std::string& keys);
  // Waits up to `timeout` for the program to end, reading what it shows meanwhile; its exit
  // status, 128 + the signal that ended it, or -1 when it still runs.
  int Wait(std::chrono::milliseconds timeout);
  // The terminal's modes now.
  termios Modes() const;

 private:
  Terminal(pid_t pid, int master) : pid_(pid), master_(master) {}
  // Reads what is there within `timeout`; false once the terminal has closed.
  bool Pump(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = -1;
  std::string output_;
  size_t consumed_ = 0;
};

}  // namespace winsim::testing
