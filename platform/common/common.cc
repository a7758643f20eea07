#include "platform/common/common.h"

#include "platform/unicode/unicode.h"

namespace common {

const core::Error ErrNotImplementedYet = core::Error::Sentinel("Not implemented yet!!");

std::set<std::string> MapFromSlice(const std::vector<std::string>& items) {
  return std::set<std::string>(items.begin(), items.end());
}

UsernameType GetUsernameType(std::string_view name) {
  int parts = 0;
  size_t start = 0;
  while (true) {
    size_t at = name.find('@', start);
    std::string_view part = name.substr(start, at == std::string_view::npos ? at : at - start);
    if (unicode::TrimSpace(part).empty()) return kUsernameInvalid;
    ++parts;
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  if (parts == 1) return kUsernamePlain;
  if (parts == 2) return kUsernameUpn;
  return kUsernameInvalid;
}

}  // namespace common
