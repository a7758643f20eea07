#include "winsim/security/sid.h"

#include <charconv>
#include <cstring>
#include <map>

#include "core/format.h"
#include "winsim/accounts/accounts.h"
#include "winsim/core/winerror.h"

namespace winsim {
namespace {

const core::Error& InvalidSid() {
  static const core::Error* err =
      new core::Error(core::Error::Windows(ERROR_INVALID_SID, "invalid SID"));
  return *err;
}

// Aliases with a fixed SID. LA and LG (the machine's Administrator and Guest) depend on the
// machine SID and are handled apart.
const std::map<std::string, std::string, std::less<>>& FixedAliases() {
  static const auto* table = new std::map<std::string, std::string, std::less<>>{
      {"AN", "S-1-5-7"},      {"AO", "S-1-5-32-548"}, {"AU", "S-1-5-11"},
      {"BA", "S-1-5-32-544"}, {"BG", "S-1-5-32-546"}, {"BO", "S-1-5-32-551"},
      {"BU", "S-1-5-32-545"}, {"CG", "S-1-3-1"},      {"CO", "S-1-3-0"},
      {"ER", "S-1-5-32-573"}, {"IU", "S-1-5-4"},      {"LS", "S-1-5-19"},
      {"LU", "S-1-5-32-559"}, {"MU", "S-1-5-32-558"}, {"NO", "S-1-5-32-556"},
      {"NS", "S-1-5-20"},     {"NU", "S-1-5-2"},      {"OW", "S-1-3-4"},
      {"PO", "S-1-5-32-550"}, {"PS", "S-1-5-10"},     {"PU", "S-1-5-32-547"},
      {"RC", "S-1-5-12"},     {"RD", "S-1-5-32-555"}, {"RE", "S-1-5-32-552"},
      {"RU", "S-1-5-32-554"}, {"SO", "S-1-5-32-549"}, {"SU", "S-1-5-6"},
      {"SY", "S-1-5-18"},     {"WD", "S-1-1-0"},      {"WR", "S-1-5-33"},
      {"AC", "S-1-15-2-1"},   {"IS", "S-1-5-32-568"}, {"CY", "S-1-5-32-569"},
      {"HA", "S-1-5-32-578"}, {"RM", "S-1-5-32-580"}, {"LW", "S-1-16-4096"},
      {"ME", "S-1-16-8192"},  {"HI", "S-1-16-12288"}, {"SI", "S-1-16-16384"},
  };
  return *table;
}

bool ParseNumber(std::string_view s, uint64_t max, uint64_t* out) {
  if (s.empty()) return false;
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || p != s.data() + s.size() || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

core::Result<Sid> Sid::Parse(std::string_view text) {
  if (text.size() < 4 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') {
    return InvalidSid();
  }
  std::vector<std::string_view> parts;
  size_t start = 2;
  while (true) {
    size_t dash = text.find('-', start);
    parts.push_back(text.substr(start, dash == std::string_view::npos ? dash : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  // Revision and authority, then at most 15 sub-authorities.
  if (parts.size() < 2 || parts.size() > 2 + kMaxSubAuthorities || parts[0] != "1") {
    return InvalidSid();
  }
  uint64_t authority = 0;
  if (!ParseNumber(parts[1], 0xFFFFFFFFFFFFull, &authority)) return InvalidSid();
  std::vector<uint32_t> subs;
  for (size_t i = 2; i < parts.size(); ++i) {
    uint64_t v = 0;
    if (!ParseNumber(parts[i], 0xFFFFFFFFull, &v)) return InvalidSid();
    subs.push_back(static_cast<uint32_t>(v));
  }
  return Sid(authority, std::move(subs));
}

core::Result<Sid> Sid::ParseWithAliases(std::string_view text) {
  if (text.size() == 2) {
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto it = FixedAliases().find(upper);
    if (it != FixedAliases().end()) return Parse(it->second);
    if (upper == "LA" || upper == "LG") {
      auto machine = accounts::MachineSid();
      if (!machine.ok()) return InvalidSid();
      ASSIGN_OR_RETURN(Sid domain, Parse(*machine));
      return domain.WithRid(upper == "LA" ? 500 : 501);
    }
    return InvalidSid();
  }
  return Parse(text);
}

size_t Sid::BinaryLength(const uint8_t* bytes) {
  if (bytes == nullptr || bytes[0] != 1 || bytes[1] > kMaxSubAuthorities) return 0;
  return 8 + 4 * static_cast<size_t>(bytes[1]);
}

core::Result<Sid> Sid::FromBinary(const uint8_t* bytes, size_t size) {
  if (size < 8) return InvalidSid();
  size_t need = BinaryLength(bytes);
  if (need == 0 || size < need) return InvalidSid();
  uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | bytes[i];
  std::vector<uint32_t> subs;
  for (size_t i = 0; i < bytes[1]; ++i) {
    const uint8_t* p = bytes + 8 + 4 * i;
    subs.push_back(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                   static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
  }
  return Sid(authority, std::move(subs));
}

std::string Sid::ToString() const {
  std::string out = "S-1-";
  if (authority_ >= (1ull << 32)) {
    out += core::Format("0x%012X", authority_);
  } else {
    out += std::to_string(authority_);
  }
  for (uint32_t s : subs_) out += "-" + std::to_string(s);
  return out;
}

std::vector<uint8_t> Sid::ToBinary() const {
  std::vector<uint8_t> out(binary_size());
  out[0] = 1;
  out[1] = static_cast<uint8_t>(subs_.size());
  for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<uint8_t>(authority_ >> (8 * (5 - i)));
  for (size_t i = 0; i < subs_.size(); ++i) {
    for (int b = 0; b < 4; ++b) out[8 + 4 * i + b] = static_cast<uint8_t>(subs_[i] >> (8 * b));
  }
  return out;
}

Sid Sid::WithRid(uint32_t rid) const {
  Sid out = *this;
  out.subs_.push_back(rid);
  return out;
}

std::string SidAlias(const Sid& sid) {
  std::string text = sid.ToString();
  for (const auto& [alias, value] : FixedAliases()) {
    if (value == text) return alias;
  }
  return "";
}

}  // namespace winsim
