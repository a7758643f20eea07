// The LSA's record reader over bytes a caller could hand it: each record kind in turn, the
// fuzz bytes as the whole record.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "winsim/lsa/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of its own, so that an address inside the record can be tried as well: the first
  // byte says which Buffer fields are rewritten as addresses.
  std::vector<uint8_t> record(data, data + size);
  if (!record.empty()) {
    uint8_t which = record[0];
    for (size_t i = 0; i < 4; ++i) {
      size_t at = 16 + 16 * i;
      if ((which >> i & 1) == 0 || at + 8 > record.size()) continue;
      uint64_t offset = 0;
      for (int b = 0; b < 8; ++b) offset |= static_cast<uint64_t>(record[at + b]) << (8 * b);
      uint64_t address = reinterpret_cast<uintptr_t>(record.data()) + offset;
      for (int b = 0; b < 8; ++b) record[at + b] = static_cast<uint8_t>(address >> (8 * b));
    }
  }
  (void)winsim::lsa::ReadInteractiveLogon(record.data(), record.size());
  (void)winsim::lsa::ReadS4uLogon(record.data(), record.size());
  (void)winsim::lsa::ReadChangePassword(record.data(), record.size());
  return 0;
}
