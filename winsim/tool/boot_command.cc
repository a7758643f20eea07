// `winsim boot [--ago DURATION]`: records that the machine starts now, or started DURATION ago
// (a number with ms, s, m, h or d; seconds without a unit). GetTickCount counts from there.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "winsim/core/boot.h"
#include "winsim/tool/commands.h"

namespace winsim::tool {
namespace {

int Usage() {
  std::fprintf(stderr, "usage: winsim boot [--ago DURATION]   (DURATION: 20s, 5m, 1h, 1500ms)\n");
  return 2;
}

bool ParseDuration(const std::string& text, std::chrono::milliseconds* out) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > 9) return false;
  long long n = std::stoll(text.substr(0, digits));
  std::string unit = text.substr(digits);
  long long scale = 0;
  if (unit == "ms") scale = 1;
  if (unit.empty() || unit == "s") scale = 1000;
  if (unit == "m") scale = 60 * 1000;
  if (unit == "h") scale = 3600 * 1000;
  if (unit == "d") scale = 24 * 3600 * 1000;
  if (scale == 0) return false;
  *out = std::chrono::milliseconds(n * scale);
  return true;
}

}  // namespace

int BootCommand(const Args& args) {
  std::chrono::milliseconds ago{0};
  if (args.size() == 2 && args[0] == "--ago") {
    if (!ParseDuration(args[1], &ago)) return Usage();
  } else if (!args.empty()) {
    return Usage();
  }
  if (geteuid() != 0) {
    std::fprintf(stderr, "winsim boot: only root may restart the machine\n");
    return 1;
  }
  auto st = RecordBoot(ago);
  if (!st.ok()) {
    std::fprintf(stderr, "winsim boot: %s\n", st.error().text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace winsim::tool
