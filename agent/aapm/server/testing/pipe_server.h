// Test fixture: a handler table served with LRPC2 on a pipe of the current machine, with the
// password-management pipe's access rule (read and write for everyone and the local system
// account), as the service will serve it.
//
//   auto server = aapm::server::testing::PipeServer::Start(aapm::server::AapmMsgs());
//   ASSERT_TRUE(server.ok()) << server.error().text();
//   // clients connect to (*server)->endpoint(); the server stops when the object goes
#pragma once

#include <memory>
#include <string>

#include "agent/lrpcmsg/msgmap.h"
#include "core/result.h"
#include "lrpc/server.h"

namespace aapm::server::testing {

inline constexpr char kAapmPipe[] = "\\\\.\\pipe\\ostrel_aapm";
inline constexpr char kAapmPipeSddl[] = "D:(A;;GRGW;;;WD)(A;;GRGW;;;SY)";

class PipeServer {
 public:
  // Registers every entry of `table` and starts serving `endpoint`.
  static core::Result<std::unique_ptr<PipeServer>> Start(const agent::LrpcMsgMap& table,
                                                         const std::string& endpoint = kAapmPipe);
  // Stops listening and waits for every connection to end.
  ~PipeServer();

  const std::string& endpoint() const { return endpoint_; }

 private:
  PipeServer(std::string endpoint, std::unique_ptr<lrpc::SessionServer> server)
      : endpoint_(std::move(endpoint)), server_(std::move(server)) {}

  std::string endpoint_;
  std::unique_ptr<lrpc::SessionServer> server_;
};

}  // namespace aapm::server::testing
