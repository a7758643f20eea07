// Resource-settings files come from the user: any bytes must give a table or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/common/keyvalue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  auto table = common::ParseText(content, "fuzz", {});
  if (table.ok()) {
    for (const auto& [key, value] : *table) {
      if (key.empty() || value.empty()) __builtin_trap();
    }
  }
  // The same bytes as one command-line pair.
  (void)common::ParseText("", "fuzz", {std::string(content)});
  return 0;
}
