#include "agent/service/logon_factory.h"

#include "agent/logonpipe/connection.h"

namespace agent::service {

ConnectionHandlerFactory LogonHandlerFactory() {
  // Until the logon requests' handler is in, a connection is served with the log request
  // alone; any other request ends it.
  return [](std::unique_ptr<Stream> connection) -> core::Result<ConnectionLoop> {
    auto handler = std::make_shared<connectionHandlerBase>(std::move(connection));
    return ConnectionLoop([handler] { handler->handleConnection(); });
  };
}

}  // namespace agent::service
