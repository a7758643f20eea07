#include "settings/duration.h"

#include <cstdint>

#include "core/format.h"

namespace settings {
namespace {

constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;  // the magnitude of INT64_MIN

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes leading digits; false on overflow of the magnitude.
bool LeadingInt(std::string_view& s, uint64_t& v) {
  v = 0;
  size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    if (v > (kMaxMagnitude - 1) / 10) return false;
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    if (v > kMaxMagnitude) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Consumes leading digits as a fraction f / scale; digits past what fits are dropped.
void LeadingFraction(std::string_view& s, uint64_t& f, double& scale) {
  f = 0;
  scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    if (overflow) continue;
    if (f > (UINT64_MAX / 2 - 9) / 10) {
      overflow = true;
      continue;
    }
    f = f * 10 + static_cast<uint64_t>(s[i] - '0');
    scale *= 10;
  }
  s.remove_prefix(i);
}

bool UnitOf(std::string_view u, uint64_t& unit) {
  static const struct {
    std::string_view name;
    uint64_t ns;
  } kUnits[] = {
      {"ns", 1},
      {"us", 1000},
      {"\xC2\xB5s", 1000},  // micro sign
      {"\xCE\xBCs", 1000},  // Greek small letter mu
      {"ms", 1000000},
      {"s", 1000000000},
      {"m", 60ULL * 1000000000},
      {"h", 3600ULL * 1000000000},
  };
  for (const auto& k : kUnits) {
    if (k.name == u) {
      unit = k.ns;
      return true;
    }
  }
  return false;
}

}  // namespace

core::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const std::string quoted = core::Quote(text);
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return core::Errorf("time: invalid duration %s", quoted);
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return core::Errorf("time: invalid duration %s", quoted);
    size_t before = s.size();
    uint64_t v = 0;
    if (!LeadingInt(s, v)) return core::Errorf("time: invalid duration %s", quoted);
    bool pre = before != s.size();
    bool post = false;
    uint64_t f = 0;
    double scale = 1;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      before = s.size();
      LeadingFraction(s, f, scale);
      post = before != s.size();
    }
    if (!pre && !post) return core::Errorf("time: invalid duration %s", quoted);
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !IsDigit(s[i])) ++i;
    if (i == 0) return core::Errorf("time: missing unit in duration %s", quoted);
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = 0;
    if (!UnitOf(u, unit)) {
      return core::Errorf("time: unknown unit %s in duration %s", core::Quote(u), quoted);
    }
    if (v > kMaxMagnitude / unit) return core::Errorf("time: invalid duration %s", quoted);
    v *= unit;
    if (f > 0) {
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMaxMagnitude) return core::Errorf("time: invalid duration %s", quoted);
    }
    total += v;
    if (total > kMaxMagnitude) return core::Errorf("time: invalid duration %s", quoted);
  }
  if (neg) {
    // -(2^63) is representable; everything smaller in magnitude negates directly.
    return std::chrono::nanoseconds(static_cast<int64_t>(~total + 1));
  }
  if (total > kMaxMagnitude - 1) return core::Errorf("time: invalid duration %s", quoted);
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

std::string FormatDuration(std::chrono::nanoseconds d) { return core::FormatDuration(d); }

}  // namespace settings
