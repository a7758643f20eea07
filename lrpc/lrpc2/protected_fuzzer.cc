// Fuzz target of the protected-value reader: any bytes after the tag. A value that reads gives
// at least one byte (the closing zero, unchecked); the text before it must write and read back
// the same, now with a real closing zero.
#include <cstdlib>

#include "lrpc/lrpc2/memory_stream.h"
#include "lrpc/lrpc2/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool keys = (lrpc2::UseFuzzKeys(), true);
  (void)keys;
  lrpc2::Reader in(std::span<const uint8_t>(data, size));
  auto plain = lrpc2::msgReadProtectedBlob(in);
  if (!plain.ok()) return 0;
  if (plain->empty()) abort();
  common::SecretStringData secret(std::string(plain->begin(), plain->end() - 1));
  lrpc2::Bytes out;
  if (!lrpc2::msgWriteSecretString(out, secret).ok()) abort();
  lrpc2::Reader again(std::span<const uint8_t>(out).subspan(1));
  auto back = lrpc2::msgReadProtectedBlob(again);
  plain->back() = 0;
  if (!back.ok() || *back != *plain) abort();
  return 0;
}
