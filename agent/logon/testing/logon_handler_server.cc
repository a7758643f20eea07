// The logon connection handler on a pipe of its own, for tests and the demo: what the service
// runs for the logon pipe, without the service around it.
//
//   logon_handler_server [PIPE]
//
// Serves PIPE (default: the brand's logon pipe) with the service's handler for each
// connection, with the service's caches, audit event log and "ostrel.log" open; prints "ready"
// once it listens, and ends when its standard input ends.
#include <cstdio>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "agent/logon/handler.h"
#include "agent/logonpipe/pipe_stream.h"
#include "cli/service_status.h"
#include "platform/auditing/auditing.h"
#include "platform/cache/cache.h"
#include "platform/logging/logging.h"

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: logon_handler_server [PIPE]\n");
    return 2;
  }
  std::string pipe = argc == 2 ? argv[1] : agent::LogonPipePath(cli::OstrelServiceName());
  logging::Initialize("ostrel.log");
  auditing::Initialize();
  cache::Initialize();
  auto listener = agent::LogonPipeListener::Listen(pipe);
  if (!listener.ok()) {
    std::fprintf(stderr, "logon_handler_server: %s\n", listener.error().text().c_str());
    return 1;
  }
  std::mutex mu;
  std::list<std::thread> connections;  // guarded by mu
  std::thread acceptor([&] {
    for (;;) {
      auto stream = (*listener)->Accept();
      if (!stream.ok()) {
        if (stream.error().Is(agent::ErrClosed)) return;
        logging::Debugf("Accept failed: %v", stream.error());
        continue;
      }
      std::lock_guard lock(mu);
      connections.emplace_back([s = std::move(*stream)]() mutable {
        auto handler = agent::newConnectionHandler(std::move(s));
        if (handler.ok()) (*handler)->handleConnection();
      });
    }
  });
  std::printf("ready\n");
  std::fflush(stdout);
  char line[256];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
  }
  (void)(*listener)->Close();
  acceptor.join();
  // A connection ends when its client closes or its read deadline passes.
  std::lock_guard lock(mu);
  for (auto& t : connections) t.join();
  auditing::Shutdown();
  logging::Shutdown();
  return 0;
}
