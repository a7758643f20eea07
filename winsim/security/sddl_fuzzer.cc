// Security descriptor strings and binary descriptors: parsing must never crash, and what
// parses survives the binary form unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "winsim/security/descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto sd = winsim::ParseSddl(text);
  if (sd.ok()) {
    std::vector<uint8_t> bytes = winsim::ToSelfRelative(*sd);
    if (winsim::SelfRelativeLength(bytes.data()) != bytes.size()) std::abort();
    auto back = winsim::FromSelfRelative(bytes.data(), bytes.size());
    if (!back.ok() || !(*back == *sd)) std::abort();
    auto again = winsim::ParseSddl(winsim::ToSddl(*sd));
    if (!again.ok() || !(*again == *sd)) std::abort();
  }
  // The same bytes read as a binary descriptor of that size.
  (void)winsim::FromSelfRelative(data, size);
  return 0;
}
