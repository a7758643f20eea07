#include "agent/lrpcmsg/msgmap.h"

namespace agent {

std::map<uint16_t, lrpc::MessageHandler> HandlersOf(const LrpcMsgMap& table) {
  std::map<uint16_t, lrpc::MessageHandler> handlers;
  for (const auto& [id, msg] : table) handlers.emplace(id, msg.Handler);
  return handlers;
}

}  // namespace agent
