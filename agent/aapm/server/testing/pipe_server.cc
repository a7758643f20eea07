#include "agent/aapm/server/testing/pipe_server.h"

#include "lrpc/lrpc2/session.h"

namespace aapm::server::testing {

core::Result<std::unique_ptr<PipeServer>> PipeServer::Start(const agent::LrpcMsgMap& table,
                                                            const std::string& endpoint) {
  ASSIGN_OR_RETURN(
      std::unique_ptr<lrpc::SessionServer> server,
      lrpc::NewBasicSessionServer(endpoint, lrpc::WindowsListenPipePermission{kAapmPipeSddl},
                                  lrpc2::NewLrpc2ServerSession));
  RETURN_IF_ERROR(server->RegisterMsgsById(agent::HandlersOf(table)));
  RETURN_IF_ERROR(server->Start());
  return std::unique_ptr<PipeServer>(new PipeServer(endpoint, std::move(server)));
}

PipeServer::~PipeServer() {
  (void)server_->Stop();
  (void)server_->Wait();
}

}  // namespace aapm::server::testing
