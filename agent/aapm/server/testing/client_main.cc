// aapm_test_client [--pipe PATH] [--test-keys] [--no-server-check]
//
// Sends the requests of its standard input (one per line, as RequestLine writes them) over one
// LRPC2 connection to PATH (default \\.\pipe\ostrel_aapm) and writes each reply as Describe
// gives it. With --test-keys it protects secrets with the fixture's key table instead of the
// installation's. With --no-server-check it opens the pipe itself instead of through the
// dialer, which refuses a server that it cannot see to be the local system account (and an
// account that is not an administrator cannot see that): the program of such an account,
// talking to the service anyway. A test fixture: the tools' client end, in a process of its own.
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "agent/aapm/server/testing/client.h"
#include "core/utf.h"
#include "lrpc/client.h"
#include "lrpc/lrpc2/session.h"
#include "lrpc/pipeio/pipeio.h"
#include "platform/win32.h"

namespace {

// The pipe opened directly, waiting up to 2 s for a free instance.
std::unique_ptr<pipeio::Conn> OpenDirectly(const std::string& path) {
  auto wide = core::Utf8ToUtf16(path);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      auto file = pipeio::PipeFile::Wrap(h);
      if (!file.ok()) return nullptr;
      return std::move(*file);
    }
    if (GetLastError() != ERROR_PIPE_BUSY || std::chrono::steady_clock::now() > deadline) {
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the busy-retry pause
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string pipe = "\\\\.\\pipe\\ostrel_aapm";
  bool check_server = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--pipe" && i + 1 < argc) {
      pipe = argv[++i];
    } else if (arg == "--no-server-check") {
      check_server = false;
    } else if (arg == "--test-keys") {
      lrpccrypto::SetDesBuiltinKeys(aapm::server::testing::TestKeys());
    } else {
      std::cerr << "usage: aapm_test_client [--pipe PATH] [--test-keys] [--no-server-check]\n";
      return 2;
    }
  }
  std::unique_ptr<lrpc::MessageClient> client;
  if (check_server) {
    client = lrpc2::NewLrpc2ClientSession(pipe);
  } else {
    auto conn = OpenDirectly(pipe);
    if (!conn) {
      std::cout << "error: cannot open " << pipe << std::endl;
      return 0;
    }
    client = lrpc2::lrpc2Client::ForStream(std::move(conn));
  }
  auto connected = client->Connect();
  if (!connected.ok()) {
    std::cout << "error: " << connected.error().text() << std::endl;
    return 0;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    auto request = aapm::server::testing::ParseRequestLine(line);
    if (!request.ok()) {
      std::cout << "error: " << request.error().text() << std::endl;
      break;
    }
    auto reply = lrpc::DoRequest(*client, request->id, request->values);
    if (!reply.ok()) {
      std::cout << "error: " << reply.error().text() << std::endl;
      break;
    }
    std::cout << aapm::server::testing::Describe(*reply) << std::endl;
  }
  (void)client->Close();
  return 0;
}
