// Feeds arbitrary command-line texts to the value parsers of the known settings: none may
// crash, and a value that parses must print as a text that parses to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "settings/duration.h"
#include "settings/parameters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using settings::ParameterType;
  for (ParameterType type : {ParameterType::kInteger, ParameterType::kString, ParameterType::kBool,
                             ParameterType::kDuration}) {
    auto parsed = settings::ParseParameterValue(type, text);
    if (!parsed.ok()) continue;
    std::string printed;
    if (auto* i = std::get_if<int64_t>(&*parsed)) printed = std::to_string(*i);
    if (auto* s = std::get_if<std::string>(&*parsed)) printed = *s;
    if (auto* b = std::get_if<bool>(&*parsed)) printed = *b ? "true" : "false";
    if (auto* d = std::get_if<std::chrono::nanoseconds>(&*parsed)) {
      printed = settings::FormatDuration(*d);
    }
    auto again = settings::ParseParameterValue(type, printed);
    if (!again.ok() || *again != *parsed) std::abort();
  }
  return 0;
}
