// Client bytes into the logon message loop with the test handlers, over memory. Whatever the
// client sends, the service's output must read as whole replies of the reply grammar, and no
// request may get more than one reply.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "agent/logonpipe/testing/memory_stream.h"
#include "agent/logonpipe/testing/replies.h"
#include "agent/logonpipe/testing/test_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the bytes are cut into reads, so fields cross buffer refills.
  size_t chunk = data[0] % 8 == 0 ? 4096 : data[0] % 8;
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto stream = std::make_unique<agent::testing::MemoryStream>(std::move(input), chunk);
  auto* mem = stream.get();
  agent::testing::Received received;
  {
    agent::testing::TestHandler handler(std::move(stream), &received,
                                        [] { return std::chrono::seconds(30); });
    handler.handleConnection();
    auto replies = agent::testing::ParseReplies(mem->output());
    if (!replies.ok()) {
      std::fprintf(stderr, "output does not parse: %s\n", replies.error().text().c_str());
      std::abort();
    }
    if (replies->size() > static_cast<size_t>(received.requests())) {
      std::fprintf(stderr, "%zu replies to %d requests\n", replies->size(), received.requests());
      std::abort();
    }
    if (!mem->closed()) std::abort();
  }
  return 0;
}
