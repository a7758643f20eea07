// The handler of one logon pipe connection, as the agent's accept loop sees it: one factory
// call per accepted connection, then the handler's message loop on a task of its own.
//
//   auto handler = agent::newConnectionHandler(std::move(stream));
//   if (!handler.ok()) { ...the connection is already closed...; }
//   (*handler)->handleConnection();  // returns when the connection has ended, closed
#pragma once

#include <memory>

#include "agent/logonpipe/stream.h"
#include "core/result.h"

namespace agent {

class connectionHandler {
 public:
  virtual ~connectionHandler() = default;
  // The message loop: serves requests until the client closes, a read fails or its deadline
  // passes, or a request fails; then closes the connection.
  virtual void handleConnection() = 0;
};

// Builds the connection's handler with its own cloud clients, or in offline mode when the
// cloud cannot be reached. Fails, having closed the connection without a reply, when the
// cloud answers although no client could be made. Never throws.
core::Result<std::unique_ptr<connectionHandler>> newConnectionHandler(
    std::unique_ptr<Stream> connection);

}  // namespace agent
