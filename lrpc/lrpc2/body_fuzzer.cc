// Fuzz target of the body decoder: whatever decodes must encode and decode to the same values.
#include <cstdlib>

#include "lrpc/lrpc2/memory_stream.h"
#include "lrpc/lrpc2/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool keys = (lrpc2::UseFuzzKeys(), true);
  (void)keys;
  auto m = lrpc2::decode(std::span<const uint8_t>(data, size));
  if (!m.ok()) return 0;
  auto again = lrpc2::encode(m->id, m->values);
  if (!again.ok()) abort();
  auto back = lrpc2::decode(*again);
  if (!back.ok() || back->id != m->id || back->values != m->values) abort();
  return 0;
}
