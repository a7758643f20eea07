#include "platform/version/version.h"

#include <cctype>
#include <charconv>

#include "core/format.h"
#include "platform/brand/brand.h"

namespace version {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes a run of ASCII digits at `pos`; empty when there is none.
std::string_view TakeDigits(std::string_view text, size_t& pos) {
  size_t start = pos;
  while (pos < text.size() && IsDigit(text[pos])) ++pos;
  return text.substr(start, pos - start);
}

// Consumes `word` at `pos` when it is there, without regard to case.
bool TakeWord(std::string_view text, size_t& pos, std::string_view word) {
  if (text.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[pos + i])) !=
        std::tolower(static_cast<unsigned char>(word[i]))) {
      return false;
    }
  }
  pos += word.size();
  return true;
}

core::Result<int64_t> ToInt(std::string_view digits) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return core::Errorf("strconv.ParseInt: parsing %q: value out of range", digits);
  }
  return n;
}

}  // namespace

std::string Version::String() const {
  std::string s = core::Format("%d.%d.%d", Major, Minor, BuildNumber);
  if (Debug) s += "-Debug";
  if (NotYet) s += "-NotYet";
  return s;
}

std::string FormatValue(const Version& v) { return v.String(); }

// The format is "(?i)^(\d+)\.(\d+)([\.-])?(\d+)?(-Debug|-Release)?(-NotYet)?". Every part after
// the minor number is optional and the end is not anchored, so the leftmost match takes each
// part greedily in turn and never has to go back: a scanner gives the same groups in linear
// time, whatever the length of the text.
core::Result<Version> Parse(std::string_view text) {
  size_t pos = 0;
  std::string_view major = TakeDigits(text, pos);
  if (major.empty() || pos >= text.size() || text[pos] != '.') {
    return core::Error("Input does not match expected format");
  }
  ++pos;
  std::string_view minor = TakeDigits(text, pos);
  if (minor.empty()) return core::Error("Input does not match expected format");
  int separators = 0;
  if (pos < text.size() && (text[pos] == '.' || text[pos] == '-')) {
    separators = 1;
    ++pos;
  }
  std::string_view build = TakeDigits(text, pos);
  bool debug = false;
  if (TakeWord(text, pos, "-Debug")) {
    debug = true;
  } else {
    TakeWord(text, pos, "-Release");
  }
  bool not_yet = TakeWord(text, pos, "-NotYet");

  int expected = build.empty() ? 0 : 1;
  if (expected != separators) {
    return core::Errorf("Expected %d build number separators, got %d", expected, separators);
  }
  Version v;
  ASSIGN_OR_RETURN(v.Major, ToInt(major));
  ASSIGN_OR_RETURN(v.Minor, ToInt(minor));
  if (!build.empty()) {
    ASSIGN_OR_RETURN(v.BuildNumber, ToInt(build));
  }
  v.Debug = debug;
  v.NotYet = not_yet;
  return v;
}

std::string GetFullVersion() {
  std::string s = core::Format("%s-%s", brand::VERSION, brand::BUILD_NUM);
  if (brand::IsNotYet()) s += "-NotYet";
  return s;
}

std::string GetVersionString(std::string_view program_name) {
  if (brand::IsMarvalenAgent()) {
    return core::Format("%s (%s Client %s)", program_name, brand::COMPANY, GetFullVersion());
  }
  return core::Format("%s (%s Nimbrel %s)", program_name, brand::COMPANY, GetFullVersion());
}

}  // namespace version
