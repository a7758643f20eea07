// The pipe session server: one pipe endpoint, one wire protocol, handler tables by message id
// and by name, an accept task and one task per connection.
#pragma once

#include <any>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/result.h"
#include "lrpc/pipeio/pipeio.h"
#include "lrpc/session.h"
#include "lrpc/value.h"
#include "platform/common/common.h"

namespace lrpc {

extern const core::Error ERR_COMMAND_OUT_OF_RANGE;
extern const core::Error ERR_NOT_CONNECTED;
extern const core::Error ERR_ALREADY_CONNECTED;

// A handler: the connection's context and the request's values in; the reply (possibly
// empty), or no reply at all, out.
using HandlerFunc = std::function<std::optional<ValueList>(SessionCtxt&, const ValueList&)>;
using MessageHandler = common::NamedFunction<HandlerFunc>;

// What a wire protocol provides: the listening object hands out per-connection objects.
class MessageServer {
 public:
  struct Request {
    std::any reply_ctx;  // the protocol's own, handed back to WriteResponse
    Value id;            // uint32 or uint16 id, or a message name
    ValueList values;
  };

  virtual ~MessageServer() = default;
  virtual core::Result<std::unique_ptr<MessageServer>> Accept() = 0;
  virtual core::Status Close() = 0;
  virtual core::Result<std::unique_ptr<SessionCtxt>> GetSessionCtxt() = 0;
  virtual bool IsNamedMessagesSupported() const = 0;
  // pipeio::ErrEOF itself when the client closed its end before a request began.
  virtual core::Result<Request> ReadRequest() = 0;
  virtual core::Status WriteResponse(const std::any& reply_ctx, const Value& id,
                                     const ValueList& values) = 0;
  // From any thread: a connection waiting for its next request ends (its ReadRequest gives
  // pipeio::ErrEOF); one inside a request finishes it first.
  virtual void InterruptIdle() {}
};

// Handed through a factory to StartListener: absent, or a WindowsListenPipePermission.
using AccessControlLevel = std::any;
struct WindowsListenPipePermission {
  std::string SecurityDescriptor;  // SDDL
};

// Gives the listening protocol object, or null when the listener cannot be opened.
using MessageServerFactory = std::function<std::unique_ptr<MessageServer>(
    const std::string& endpoint, const AccessControlLevel& access)>;

// The pipe listener of both protocols: generic read and write for the local system account
// unless `access` says otherwise.
core::Result<std::unique_ptr<pipeio::PipeListener>> StartListener(const std::string& endpoint,
                                                                  const AccessControlLevel& access);

class SessionServer {
 public:
  virtual ~SessionServer() = default;
  virtual core::Status RegisterMsgById(uint16_t id, MessageHandler handler) = 0;
  virtual core::Status RegisterMsgByName(const std::string& name, MessageHandler handler) = 0;
  virtual core::Status RegisterMsgsById(const std::map<uint16_t, MessageHandler>& table) = 0;
  virtual core::Status RegisterMsgsByName(const std::map<std::string, MessageHandler>& table) = 0;
  virtual core::Status Start() = 0;
  virtual core::Status Stop() = 0;
  virtual core::Status Wait() = 0;
};

core::Result<std::unique_ptr<SessionServer>> NewBasicSessionServer(
    const std::string& endpoint, const AccessControlLevel& access,
    const MessageServerFactory& factory);

}  // namespace lrpc
