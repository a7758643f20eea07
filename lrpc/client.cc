#include "lrpc/client.h"

namespace lrpc {

core::Result<ValueList> DoRequest(MessageClient& client, const Value& id, const ValueList& values) {
  RETURN_IF_ERROR(client.WriteRequest(id, values));
  return client.ReadResponse();
}

core::Result<std::unique_ptr<pipeclient::pipeFile>> ConnectToServer(const std::string& path) {
  return pipeclient::DialPipe(path);
}

}  // namespace lrpc
