// Overlapped I/O over named-pipe handles, with deadlines: the connection object of both ends
// of local RPC, and the listener that hands out server ends.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/win32.h"

namespace pipeio {

using Clock = std::chrono::steady_clock;

// The end of the stream: the peer closed its end.
extern const core::Error ErrEOF;
// A read or write still pending when its deadline passed.
extern const core::Error ErrTimeout;
// The connection or listener was closed (or interrupted) while in use.
extern const core::Error ErrClosed;

// Owns a handle; closes it when it goes.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// A byte stream: what the wire protocols read from and write to.
class Conn {
 public:
  virtual ~Conn() = default;
  // At least one byte, or ErrEOF, ErrTimeout, ErrClosed or a system error.
  virtual core::Result<size_t> Read(void* buffer, size_t size) = 0;
  // All of the bytes, or an error.
  virtual core::Result<size_t> Write(const void* data, size_t size) = 0;
  virtual core::Status Close() = 0;
  // The system handle of a pipe connection; null for other streams.
  virtual HANDLE PipeHandle() const { return nullptr; }
  // From any thread: ends a pending and every later read or write with ErrClosed.
  virtual void Interrupt() {}
  // Undoes Interrupt, for a stream that is to be used once more.
  virtual void ClearInterrupt() {}
};

// An opened pipe handle (either end) in overlapped mode.
class PipeFile : public Conn {
 public:
  // Takes the handle, which must have been opened for overlapped I/O.
  static core::Result<std::unique_ptr<PipeFile>> Wrap(HANDLE handle);
  ~PipeFile() override;

  core::Result<size_t> Read(void* buffer, size_t size) override;
  core::Result<size_t> Write(const void* data, size_t size) override;
  core::Status Close() override;
  HANDLE PipeHandle() const override { return handle_.get(); }
  void Interrupt() override;
  void ClearInterrupt() override;

  // A point after which a pending read (write) fails with ErrTimeout; none: no limit.
  core::Status SetReadDeadline(std::optional<Clock::time_point> t);
  core::Status SetWriteDeadline(std::optional<Clock::time_point> t);

 private:
  PipeFile(Handle handle, Handle read_event, Handle write_event, Handle cancel_event)
      : handle_(std::move(handle)),
        read_event_(std::move(read_event)),
        write_event_(std::move(write_event)),
        cancel_event_(std::move(cancel_event)) {}
  core::Result<DWORD> Transfer(bool write, void* buffer, DWORD size);

  Handle handle_;
  Handle read_event_, write_event_;
  Handle cancel_event_;  // manual reset, set by Interrupt and Close
  std::mutex mu_;        // guards the deadlines
  std::optional<Clock::time_point> read_deadline_, write_deadline_;
};

// The listening end of a pipe name: one instance waits for a client at a time, and a new one
// is made as each client arrives, so the pipe has as many instances as it has clients.
class PipeListener {
 public:
  // `sddl` empty: the system's default security. The first instance claims the name, so a
  // name that another process already serves fails (access denied) instead of being shared.
  static core::Result<std::unique_ptr<PipeListener>> Listen(const std::string& path,
                                                            const std::string& sddl);
  ~PipeListener();

  // Waits for the next client. After Close: ErrClosed.
  core::Result<std::unique_ptr<PipeFile>> Accept();
  // From any thread; a pending Accept returns.
  core::Status Close();

  const std::string& path() const { return path_; }

 private:
  PipeListener(std::string path, std::string sddl)
      : path_(std::move(path)), sddl_(std::move(sddl)) {}
  core::Result<Handle> NewInstance(bool first);

  const std::string path_;
  const std::string sddl_;
  Handle instance_;  // used by Accept only
  Handle connect_event_;
  Handle close_event_;  // manual reset
  std::atomic<bool> closed_{false};
};

// The error of a failed Windows call: its text and code.
core::Error LastError(std::string_view what);

}  // namespace pipeio
