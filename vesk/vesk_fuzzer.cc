// Feeds arbitrary bytes to the readers of outside data in the vesk flow: a bundle from the
// cloud, a Chrome rule from a user's registry, a CA's subject text. None may crash; what
// the analysis finds must be consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "vesk/cert.h"
#include "vesk/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto info = vesk::AnalysisVeskPkcs12(std::span<const uint8_t>(data, size), "");
  if (info.ok()) {
    if (info->CACert.has_value() == info->CAThumbprint.empty()) std::abort();
    if (!info->VeskThumbprint.empty() && info->VeskThumbprint.size() != 40) std::abort();
    (void)vesk::getIssuerName(info->CASubjectName);
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  (void)vesk::veskConfigSetting().CheckGooglePattern(text);
  std::string issuer = vesk::getIssuerName(text);
  if (issuer.size() > text.size()) std::abort();
  return 0;
}
