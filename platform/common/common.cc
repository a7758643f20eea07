#include "platform/common/common.h"

namespace common {

const core::Error ErrNotImplementedYet = core::Error::Sentinel("Not implemented yet!!");

std::set<std::string> MapFromSlice(const std::vector<std::string>& items) {
  return std::set<std::string>(items.begin(), items.end());
}

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v';
}

bool IsBlankOnly(std::string_view s) {
  for (char c : s) {
    if (!IsBlank(c)) return false;
  }
  return true;
}

}  // namespace

UsernameType GetUsernameType(std::string_view name) {
  int parts = 0;
  size_t start = 0;
  while (true) {
    size_t at = name.find('@', start);
    std::string_view part = name.substr(start, at == std::string_view::npos ? at : at - start);
    if (IsBlankOnly(part)) return kUsernameInvalid;
    ++parts;
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  if (parts == 1) return kUsernamePlain;
  if (parts == 2) return kUsernameUpn;
  return kUsernameInvalid;
}

}  // namespace common
