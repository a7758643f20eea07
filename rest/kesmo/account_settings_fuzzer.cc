// Feeds arbitrary texts to the account request reader: none may crash, none may come back
// with a secret, and a text that reads must write a text that reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rest/kesmo/kesmo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto settings = kesmo::AccountSettingsFromJson(text);
  if (!settings.ok()) return 0;
  if (settings->EncryptedPassword.has_value()) std::abort();
  auto written = kesmo::AccountSettingsToJson(*settings);
  if (!written.ok()) std::abort();
  auto again = kesmo::AccountSettingsFromJson(*written);
  if (!again.ok()) std::abort();
  auto rewritten = kesmo::AccountSettingsToJson(*again);
  if (!rewritten.ok() || *rewritten != *written) std::abort();
  return 0;
}
