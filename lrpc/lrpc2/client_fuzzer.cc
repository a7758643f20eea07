// Fuzz target of the client's byte stream: the first byte chooses how the input is cut into
// reads; the rest is what a server sends (handshake answer, then replies). The client sends a
// request before each reply, as a tool does.
#include "lrpc/lrpc2/memory_stream.h"
#include "lrpc/lrpc2/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool keys = (lrpc2::UseFuzzKeys(), true);
  (void)keys;
  if (size == 0) return 0;
  auto client = lrpc2::lrpc2Client::ForStream(
      std::make_unique<lrpc2::MemoryStream>(data + 1, size - 1, data[0]));
  if (!client->Connect().ok()) return 0;
  // ForStream seeds the sequence generator with 1, so the corpus can hold matching replies.
  for (int i = 0; i < 64; ++i) {
    if (!client->WriteRequest(uint16_t{1400}, {std::string("res"), uint32_t{60}}).ok()) break;
    auto reply = client->ReadResponse();
    if (!reply.ok() && !reply.error().Is(lrpc2::LRPC2_ERR_SEQ_NUM_MISMATCH)) break;
  }
  (void)client->Close();
  return 0;
}
