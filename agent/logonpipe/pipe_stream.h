// A logon connection over a named-pipe handle opened for overlapped I/O, with the read deadline
// that bounds each message.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/logonpipe/stream.h"
#include "core/result.h"
#include "platform/win32.h"

namespace agent {

// Generic read and write for the local system account only.
inline constexpr std::string_view kLogonPipeSecurityDescriptor = "D:(A;;GRGW;;;SY)";

// "\\.\pipe\" followed by the service name.
std::string LogonPipePath(std::string_view service_name);

class PipeStream : public Stream {
 public:
  // Takes `handle` (either end of a pipe, opened with FILE_FLAG_OVERLAPPED); `remote_addr` is
  // what the log names the peer by.
  static core::Result<std::unique_ptr<PipeStream>> Wrap(HANDLE handle, std::string remote_addr);
  ~PipeStream() override;
  PipeStream(const PipeStream&) = delete;
  PipeStream& operator=(const PipeStream&) = delete;

  core::Result<size_t> Read(void* buffer, size_t size) override;
  core::Status Write(const void* data, size_t size) override;
  void SetReadDeadline(std::optional<Clock::time_point> deadline) override;
  core::Status Close() override;
  std::string RemoteAddr() const override { return remote_addr_; }

 private:
  PipeStream(HANDLE handle, HANDLE read_event, HANDLE write_event, std::string remote_addr)
      : handle_(handle),
        read_event_(read_event),
        write_event_(write_event),
        remote_addr_(std::move(remote_addr)) {}
  // One overlapped transfer, waited for until `deadline` (none: without limit).
  core::Result<DWORD> Transfer(bool write, void* buffer, DWORD size,
                               std::optional<Clock::time_point> deadline);

  HANDLE handle_;
  HANDLE read_event_;
  HANDLE write_event_;
  const std::string remote_addr_;
  std::mutex mu_;  // guards read_deadline_
  std::optional<Clock::time_point> read_deadline_;
};

// The service's end of the logon pipe: byte mode, remote clients refused, open to the local
// system account only. One instance waits for a client at a time; the next is made as each
// client arrives.
class LogonPipeListener {
 public:
  static core::Result<std::unique_ptr<LogonPipeListener>> Listen(std::string path);
  ~LogonPipeListener();
  LogonPipeListener(const LogonPipeListener&) = delete;
  LogonPipeListener& operator=(const LogonPipeListener&) = delete;

  // The next client's connection. After Close (also one made while waiting): ErrClosed.
  core::Result<std::unique_ptr<PipeStream>> Accept();
  // From any thread.
  core::Status Close();

  const std::string& path() const { return path_; }

 private:
  explicit LogonPipeListener(std::string path) : path_(std::move(path)) {}
  core::Result<HANDLE> NewInstance(bool first);

  const std::string path_;
  HANDLE instance_ = nullptr;  // used by Accept only
  HANDLE connect_event_ = nullptr;
  HANDLE close_event_ = nullptr;  // manual reset: stays set once closed
};

}  // namespace agent
