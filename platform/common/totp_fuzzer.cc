// Key URLs come from the cloud and the registry: any bytes must give true or false, never a
// read outside the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/common/totp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)common::DecodeBase32Secret(text);
  (void)common::UrlQueryValue(text, "secret");
  (void)common::ValidateMFACodeAt("123456", text,
                                  std::chrono::sys_seconds(std::chrono::seconds(59)));
  return 0;
}
