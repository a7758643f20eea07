#include "winsim/security/token.h"

#include <strings.h>

namespace winsim {

bool Token::HasEnabledSid(const Sid& sid) const {
  if (data_.user == sid) return true;
  for (const auto& g : data_.groups) {
    if (g.sid == sid && (g.attributes & kGroupEnabled) && !(g.attributes & kGroupUseForDenyOnly)) {
      return true;
    }
  }
  return false;
}

bool Token::HasDenySid(const Sid& sid) const {
  if (data_.user == sid) return true;
  for (const auto& g : data_.groups) {
    if (g.sid == sid && (g.attributes & (kGroupEnabled | kGroupUseForDenyOnly))) return true;
  }
  return false;
}

std::vector<TokenPrivilege> Token::privileges() const {
  std::lock_guard lock(mu_);
  return privileges_;
}

bool Token::PrivilegeEnabled(std::string_view name) const {
  std::lock_guard lock(mu_);
  for (const auto& p : privileges_) {
    if (p.name.size() == name.size() && strncasecmp(p.name.data(), name.data(), name.size()) == 0) {
      return (p.attributes & kPrivilegeEnabled) != 0;
    }
  }
  return false;
}

bool Token::SetPrivilegeEnabled(LUID luid, bool enabled, DWORD* previous) const {
  std::lock_guard lock(mu_);
  for (auto& p : privileges_) {
    if (p.luid.LowPart == luid.LowPart && p.luid.HighPart == luid.HighPart) {
      if (previous != nullptr) *previous = p.attributes;
      if (enabled) {
        p.attributes |= kPrivilegeEnabled;
      } else {
        p.attributes &= ~kPrivilegeEnabled;
      }
      return true;
    }
  }
  return false;
}

void Token::DisableAllPrivileges(std::vector<TokenPrivilege>* changed) const {
  std::lock_guard lock(mu_);
  for (auto& p : privileges_) {
    if (p.attributes & kPrivilegeEnabled) {
      if (changed != nullptr) changed->push_back(p);
      p.attributes &= ~kPrivilegeEnabled;
    }
  }
}

std::shared_ptr<Token> Token::Duplicate(DWORD type, DWORD impersonation_level) const {
  TokenData data = data_;
  data.privileges = privileges();
  data.type = type;
  data.impersonation_level = type == kTokenImpersonation ? impersonation_level : 0;
  auto copy = std::make_shared<Token>(std::move(data));
  copy->set_linked(linked_);
  return copy;
}

}  // namespace winsim
