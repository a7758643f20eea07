// Fuzz target of the server's byte stream: the first byte chooses how the input is cut into
// reads; the rest is what a client sends (handshake, then requests). Every request that reads
// is answered with its own values.
#include "lrpc/lrpc2/memory_stream.h"
#include "lrpc/lrpc2/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool keys = (lrpc2::UseFuzzKeys(), true);
  (void)keys;
  if (size == 0) return 0;
  auto server = lrpc2::lrpc2Server::ForStream(
      std::make_unique<lrpc2::MemoryStream>(data + 1, size - 1, data[0]));
  for (int i = 0; i < 64; ++i) {
    auto request = server->ReadRequest();
    if (!request.ok()) break;
    if (!server->WriteResponse(request->reply_ctx, request->id, request->values).ok()) break;
  }
  (void)server->Close();
  return 0;
}
