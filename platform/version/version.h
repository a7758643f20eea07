// The program's version texts, and a parser of the version texts the cloud reports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace version {

struct Version {
  int64_t Major = 0;
  int64_t Minor = 0;
  int64_t BuildNumber = 0;  // 0 when the text has none
  bool Debug = false;
  bool NotYet = false;

  // "%d.%d.%d", then "-Debug" and "-NotYet" when set.
  std::string String() const;
  friend bool operator==(const Version&, const Version&) = default;
};

std::string FormatValue(const Version& v);

// Reads "<major>.<minor>[<. or ->[<build>]][-Debug|-Release][-NotYet]" at the start of `text`,
// without regard to case; whatever follows is ignored. A separator without build digits (or
// the reverse) is an error, as is a number that does not fit 64 bits.
core::Result<Version> Parse(std::string_view text);

// VERSION-BUILD_NUM, with "-NotYet" for a pre-release build: "19.3-135".
std::string GetFullVersion();

// "<program> (<COMPANY> Client <full version>)" under the main brand, "Nimbrel" in place of
// "Client" under any other.
std::string GetVersionString(std::string_view program_name);

}  // namespace version
