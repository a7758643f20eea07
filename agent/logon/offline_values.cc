#include "agent/logon/offline_values.h"

#include "core/format.h"

namespace agent {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

core::Result<std::string> QueryUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      int hi = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        // The place only: the text is a protected value (an OTP key's URL).
        return core::Errorf("invalid URL escape at byte %d", i);
      }
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> OtpLabel(std::string_view text) {
  constexpr std::string_view kOtp = "OTP:";
  for (size_t at = text.find(kOtp); at != std::string_view::npos; at = text.find(kOtp, at + 1)) {
    size_t start = at + kOtp.size();
    // "." does not match a line end, so the capture stays on this line.
    size_t end = text.find_first_of("\r\n", start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    size_t question = line.rfind('?');
    if (question != std::string_view::npos) return std::string(line.substr(0, question));
  }
  return std::nullopt;
}

}  // namespace agent
