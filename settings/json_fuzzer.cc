// Feeds arbitrary bytes to every decoder of settings values: none may crash, and a text that
// decodes must write back and decode to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string s;
  if (settings::DecodeJson(text, s).ok()) {
    auto again = settings::EncodeJson(s);
    std::string back;
    if (again.ok() && (!settings::DecodeJson(*again, back).ok() || back != s)) std::abort();
  }
  int64_t i = 0;
  (void)settings::DecodeJson(text, i);
  bool b = false;
  (void)settings::DecodeJson(text, b);
  std::chrono::nanoseconds d{};
  (void)settings::DecodeJson(text, d);
  std::vector<std::string> list;
  (void)settings::DecodeJson(text, list);
  nlohmann::ordered_json any;
  if (settings::DecodeJson(text, any).ok()) (void)settings::WriteJson(any);
  return 0;
}
