// Command-line list arguments come from whoever runs the tool: any bytes must give a record or
// an error, and a record's fields must hold no more than the input did.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli/csv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = cli::ReadCsvRecord(text);
  if (record.ok()) {
    size_t total = 0;
    for (const auto& f : *record) total += f.size();
    if (total > size) __builtin_trap();
  }
  return 0;
}
