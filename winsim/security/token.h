// The stand-in's access token: who a process or an impersonating thread acts as. Built from the
// real Linux credentials (winsim/security/security.h); only the privileges' enabled state
// changes after that, per token object.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "winsim/core/wintypes.h"
#include "winsim/security/sid.h"

namespace winsim {

// SE_GROUP_* attributes.
inline constexpr DWORD kGroupMandatory = 0x00000001;
inline constexpr DWORD kGroupEnabledByDefault = 0x00000002;
inline constexpr DWORD kGroupEnabled = 0x00000004;
inline constexpr DWORD kGroupOwner = 0x00000008;
inline constexpr DWORD kGroupUseForDenyOnly = 0x00000010;
// A group in force: mandatory, enabled by default, enabled.
inline constexpr DWORD kGroupInForce = kGroupMandatory | kGroupEnabledByDefault | kGroupEnabled;

// SE_PRIVILEGE_* attributes.
inline constexpr DWORD kPrivilegeEnabledByDefault = 0x00000001;
inline constexpr DWORD kPrivilegeEnabled = 0x00000002;

inline constexpr DWORD kTokenPrimary = 1;
inline constexpr DWORD kTokenImpersonation = 2;
// SECURITY_IMPERSONATION_LEVEL
inline constexpr DWORD kSecurityAnonymous = 0;
inline constexpr DWORD kSecurityIdentification = 1;
inline constexpr DWORD kSecurityImpersonation = 2;
inline constexpr DWORD kSecurityDelegation = 3;
// TOKEN_ELEVATION_TYPE
inline constexpr DWORD kElevationDefault = 1;
inline constexpr DWORD kElevationFull = 2;
inline constexpr DWORD kElevationLimited = 3;

struct TokenGroup {
  Sid sid;
  DWORD attributes = kGroupInForce;
};

struct TokenPrivilege {
  std::string name;
  LUID luid{};
  DWORD attributes = 0;
};

// What a token is made of.
struct TokenData {
  Sid user;
  std::vector<TokenGroup> groups;
  std::vector<TokenPrivilege> privileges;
  uid_t uid = 0;
  gid_t gid = 0;
  bool system = false;
  DWORD elevation_type = kElevationDefault;
  bool elevated = false;
  DWORD type = kTokenPrimary;
  DWORD impersonation_level = kSecurityAnonymous;  // impersonation tokens only
  // For whoami and the environment: "nt authority"/"SYSTEM", or the computer and user name.
  std::string domain_name;
  std::string account_name;
  std::string profile_dir;  // Windows path of the account's profile folder
};

class Token {
 public:
  explicit Token(TokenData data) : data_(std::move(data)), privileges_(data_.privileges) {}
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;

  const Sid& user() const { return data_.user; }
  const std::vector<TokenGroup>& groups() const { return data_.groups; }
  uid_t uid() const { return data_.uid; }
  gid_t gid() const { return data_.gid; }
  bool system() const { return data_.system; }
  DWORD elevation_type() const { return data_.elevation_type; }
  bool elevated() const { return data_.elevated; }
  DWORD type() const { return data_.type; }
  DWORD impersonation_level() const { return data_.impersonation_level; }
  const std::string& domain_name() const { return data_.domain_name; }
  const std::string& account_name() const { return data_.account_name; }
  const std::string& profile_dir() const { return data_.profile_dir; }

  // The other half of a split administrator's logon (the full token of a filtered one and the
  // reverse), or null.
  std::shared_ptr<const Token> linked() const { return linked_; }
  void set_linked(std::shared_ptr<const Token> linked) { linked_ = std::move(linked); }

  // The user, or a group in force: what an allow entry of an access list applies to.
  bool HasEnabledSid(const Sid& sid) const;
  // As HasEnabledSid, or a deny-only group: what a deny entry applies to.
  bool HasDenySid(const Sid& sid) const;

  // The privileges with their current state.
  std::vector<TokenPrivilege> privileges() const;
  bool PrivilegeEnabled(std::string_view name) const;
  // Sets the enabled bit of a held privilege; false when the token does not hold it.
  // `previous` receives its attributes before.
  bool SetPrivilegeEnabled(LUID luid, bool enabled, DWORD* previous) const;
  // Disables every privilege; the ones that were enabled go to `changed`.
  void DisableAllPrivileges(std::vector<TokenPrivilege>* changed) const;

  // A new token object with the same identity and the current privilege state.
  std::shared_ptr<Token> Duplicate(DWORD type, DWORD impersonation_level) const;

 private:
  TokenData data_;
  std::shared_ptr<const Token> linked_;
  mutable std::mutex mu_;
  mutable std::vector<TokenPrivilege> privileges_;  // guarded by mu_
};

}  // namespace winsim
