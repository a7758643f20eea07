// Decode over arbitrary bundle bytes, with the password of the seed bundles.
#include <cstddef>
#include <cstdint>
#include <span>

#include "pkcs12ext/pkcs12.h"
#include "pkcs12ext/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  // The MAC's iteration count is the input's to choose, and a large one is only slow; keep
  // the fuzzer on inputs it can run through quickly.
  auto pfx = pkcs12ext::parsePfxPdu(in);
  if (pfx.ok() && pfx->MacData.has_value() && pfx->MacData->Iterations > 100000) return 0;
  (void)pkcs12ext::Decode(in, "fixture");
  (void)pkcs12ext::Decode(in, "");
  return 0;
}
