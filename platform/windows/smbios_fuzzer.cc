// Any bytes as the raw firmware table: the reader must stay inside them.
#include <cstddef>
#include <cstdint>

#include "platform/windows/smbios.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto list = windows::ParseRawSmBios(std::span<const uint8_t>(data, size));
  if (list.ok()) {
    for (const auto& record : *list) {
      for (size_t i = 0; i <= record.formattedContext.size(); ++i) {
        (void)record.GetStringForField(i);
      }
    }
  }
  return 0;
}
