#include "agent/service/logon_factory.h"

#include "agent/logon/handler.h"

namespace agent::service {

ConnectionHandlerFactory LogonHandlerFactory() {
  return [](std::unique_ptr<Stream> connection) -> core::Result<ConnectionLoop> {
    ASSIGN_OR_RETURN(std::unique_ptr<connectionHandler> handler,
                     newConnectionHandler(std::move(connection)));
    std::shared_ptr<connectionHandler> shared = std::move(handler);
    return ConnectionLoop([shared] { shared->handleConnection(); });
  };
}

}  // namespace agent::service
