// The service's local RPC message tables: each maps a request id to the handler that serves it
// and the name it is known by. The agent registers whole tables on its pipes.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "lrpc/server.h"

namespace agent {

struct LrpcMsg {
  std::string Name;
  lrpc::MessageHandler Handler;
};

using LrpcMsgMap = std::map<uint16_t, LrpcMsg>;

// The id -> handler table a session server registers.
std::map<uint16_t, lrpc::MessageHandler> HandlersOf(const LrpcMsgMap& table);

}  // namespace agent
