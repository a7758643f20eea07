// The client side of a wire protocol, and one request and its reply over it.
#pragma once

#include <memory>
#include <string>

#include "core/result.h"
#include "lrpc/pipeclient/pipeclient.h"
#include "lrpc/value.h"

namespace lrpc {

class MessageClient {
 public:
  virtual ~MessageClient() = default;
  virtual core::Status Close() = 0;
  virtual core::Status Connect() = 0;
  virtual bool IsNamedMessagesSupported() const = 0;
  virtual core::Result<ValueList> ReadResponse() = 0;
  virtual core::Status WriteRequest(const Value& id, const ValueList& values) = 0;
};

// One request and its reply; the caller connects before and closes after.
core::Result<ValueList> DoRequest(MessageClient& client, const Value& id, const ValueList& values);

// The pipe at `path`, within the dialer's 2-second deadline.
core::Result<std::unique_ptr<pipeclient::pipeFile>> ConnectToServer(const std::string& path);

}  // namespace lrpc
