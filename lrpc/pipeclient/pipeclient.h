// The client end of local RPC: dialing a local named pipe within a deadline, retrying while
// every instance is busy, and only ever talking to a server that runs as the local system.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "lrpc/pipeio/pipeio.h"

namespace pipeclient {

// "connection timeout error": every instance stayed busy until the deadline. (Named apart
// from the Windows code of the same name.)
extern const core::Error ErrConnectionTimeout;

// A pipe's address: its path, on the network "windows-pipe".
struct pipeAddress {
  std::string path;
  std::string Network() const { return "windows-pipe"; }
  std::string String() const { return path; }
};

class pipeFile : public pipeio::Conn {
 public:
  pipeFile(std::unique_ptr<pipeio::PipeFile> inner, std::string path)
      : inner(std::move(inner)), path(std::move(path)) {}

  core::Result<size_t> Read(void* buffer, size_t size) override {
    return inner->Read(buffer, size);
  }
  core::Result<size_t> Write(const void* data, size_t size) override {
    return inner->Write(data, size);
  }
  core::Status Close() override { return inner->Close(); }
  HANDLE PipeHandle() const override { return inner->PipeHandle(); }
  void Interrupt() override { inner->Interrupt(); }

  pipeAddress LocalAddr() const { return {path}; }
  pipeAddress RemoteAddr() const { return {path}; }
  core::Status SetReadDeadline(std::optional<pipeio::Clock::time_point> t) {
    return inner->SetReadDeadline(t);
  }
  core::Status SetWriteDeadline(std::optional<pipeio::Clock::time_point> t) {
    return inner->SetWriteDeadline(t);
  }
  core::Status SetDeadline(std::optional<pipeio::Clock::time_point> t) {
    (void)SetReadDeadline(t);
    (void)SetWriteDeadline(t);
    return core::Ok();
  }

 private:
  std::unique_ptr<pipeio::PipeFile> inner;
  std::string path;
};

// Opens the pipe at `path` within `timeout` (2 seconds when none), retrying every 10 ms while
// all instances are busy. The server must be the local system account's process, else the
// open is refused as access denied: a name that any account can create must not receive
// requests meant for the service.
core::Result<std::unique_ptr<pipeFile>> DialPipe(
    const std::string& path, std::optional<std::chrono::nanoseconds> timeout = std::nullopt);

}  // namespace pipeclient
