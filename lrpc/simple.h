// The simple message protocol: requests named by a 32-bit id or a name, values as tagged
// bytes, no header and no length prefix.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "core/result.h"
#include "lrpc/pipeio/pipeio.h"
#include "lrpc/server.h"
#include "lrpc/value.h"

namespace lrpc {

// Bounds on what one request may make the server hold: a request past one of them fails and
// ends its connection.
inline constexpr size_t kMaxSimpleRequestBytes = 1 << 20;
inline constexpr size_t kMaxSimpleTextBytes = 64 << 10;
inline constexpr size_t kSimpleBufferSize = 4096;

// The reader and writer of one connection (buffers of 4096 bytes each way).
class simpleMessager {
 public:
  explicit simpleMessager(std::unique_ptr<pipeio::Conn> connection)
      : connection(std::move(connection)) {}

  // One request: the id (uint32 or name) and its values. pipeio::ErrEOF itself when the
  // stream ends before the request's first byte.
  core::Result<MessageServer::Request> readRequest();
  core::Result<ValueList> readMessage();
  // Writes the list and its end tag and flushes.
  core::Status writeMessage(const ValueList& values);
  core::Status Close();

  // Called as a request begins and once its first byte is in: lets InterruptIdle tell a
  // connection that waits from one that is inside a request.
  void InterruptIdle();

  std::unique_ptr<pipeio::Conn> connection;

 private:
  core::Result<uint8_t> readByte();
  core::Result<std::string> readString();
  template <typename T>
  core::Result<T> readNumber();
  core::Status flush();
  void write(const void* data, size_t size);
  void writeString(const std::string& s);
  template <typename T>
  void writeNumber(T v);

  char rbuf_[kSimpleBufferSize];
  size_t rpos_ = 0, rlen_ = 0;
  size_t budget_ = kMaxSimpleRequestBytes;  // bytes the current request may still take
  std::string wbuf_;
  core::Status write_error_;

  std::mutex mu_;  // guards the two flags
  bool idle_ = false;
  bool stopping_ = false;
};

// Nibble swap of a secret string's bytes.
std::string nibbleSwap(std::string_view bytes);

// The protocol's MessageServerFactory.
std::unique_ptr<MessageServer> NewSimpleMessageServer(const std::string& endpoint,
                                                      const AccessControlLevel& access);

}  // namespace lrpc
