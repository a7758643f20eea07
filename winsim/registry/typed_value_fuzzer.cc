// Value texts come from the command line of `winsim init` and `winsim reg add`.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "winsim/registry/api.h"
#include "winsim/registry/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = winsim::registry::ParseTypedValue(text);
  if (v.ok() && v->type == REG_DWORD && v->data.size() != 4) __builtin_trap();
  size_t split = text.find('|');
  if (split != std::string_view::npos) {
    (void)winsim::registry::ParseValueData("REG_MULTI_SZ", text.substr(0, split),
                                           text.substr(split + 1));
  }
  return 0;
}
