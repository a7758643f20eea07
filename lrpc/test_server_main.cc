// A session server in a process of its own, for the tests of clients in another process:
// serves the pipe named by its argument (on the machine of WINSIM_ROOT) until its standard
// input ends. Message 2 answers with the server's process id. Prints "ready" once it serves.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "lrpc/simple.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lrpc_test_server PIPE\n");
    return 2;
  }
  auto server = lrpc::NewBasicSessionServer(argv[1], {}, lrpc::NewSimpleMessageServer);
  if (!server.ok()) {
    std::fprintf(stderr, "%s\n", server.error().text().c_str());
    return 1;
  }
  auto pid = [](lrpc::SessionCtxt&, const lrpc::ValueList&) -> std::optional<lrpc::ValueList> {
    return lrpc::ValueList{static_cast<uint32_t>(getpid())};
  };
  (void)(*server)->RegisterMsgById(2, {"pid", pid});
  if (!(*server)->Start().ok()) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  (void)(*server)->Stop();
  (void)(*server)->Wait();
  return 0;
}
