// Security identifiers: their text form (S-1-5-32-544), their binary form as Windows lays it
// out, and the two-letter aliases of security descriptor strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace winsim {

class Sid {
 public:
  static constexpr int kMaxSubAuthorities = 15;

  Sid() = default;
  Sid(uint64_t authority, std::vector<uint32_t> sub_authorities)
      : authority_(authority), subs_(std::move(sub_authorities)) {}

  // "S-1-<authority>-<sub>...": the authority in decimal, or in hex ("0x...") as Windows
  // writes one of 2^32 and above. Fails on anything else.
  static core::Result<Sid> Parse(std::string_view text);
  // Parse, or a two-letter alias ("BA", "SY", ...) as security descriptor strings write them.
  static core::Result<Sid> ParseWithAliases(std::string_view text);
  // The SID at `bytes`, which must hold at least `size` bytes (the whole SID).
  static core::Result<Sid> FromBinary(const uint8_t* bytes, size_t size);
  // The number of bytes of the binary SID at `bytes`, read from its header, or 0 when the
  // header is not that of a valid SID.
  static size_t BinaryLength(const uint8_t* bytes);

  std::string ToString() const;
  std::vector<uint8_t> ToBinary() const;
  size_t binary_size() const { return 8 + 4 * subs_.size(); }

  uint64_t authority() const { return authority_; }
  const std::vector<uint32_t>& sub_authorities() const { return subs_; }
  // The SID with one more sub-authority (a RID under a domain).
  Sid WithRid(uint32_t rid) const;

  friend bool operator==(const Sid&, const Sid&) = default;
  friend auto operator<=>(const Sid&, const Sid&) = default;

 private:
  uint64_t authority_ = 0;
  std::vector<uint32_t> subs_;
};

// The alias of a well-known SID ("SY" for S-1-5-18), empty when it has none.
std::string SidAlias(const Sid& sid);

}  // namespace winsim
