// Token questions and access checks against security descriptors.
#include <charconv>

#include "winsim/accounts/accounts.h"
#include "winsim/security/descriptor.h"
#include "winsim/security/security.h"
#include "winsim/security/token.h"

namespace winsim {
namespace {

constexpr ACCESS_MASK kGenericRead = 0x80000000;
constexpr ACCESS_MASK kGenericWrite = 0x40000000;
constexpr ACCESS_MASK kGenericExecute = 0x20000000;
constexpr ACCESS_MASK kGenericAll = 0x10000000;
constexpr ACCESS_MASK kMaximumAllowed = 0x02000000;
constexpr ACCESS_MASK kReadControl = 0x00020000;
constexpr ACCESS_MASK kWriteDac = 0x00040000;

ACCESS_MASK MapGeneric(ACCESS_MASK mask, const GenericMappingTable& m) {
  ACCESS_MASK out = mask & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll);
  if (mask & kGenericRead) out |= m.read;
  if (mask & kGenericWrite) out |= m.write;
  if (mask & kGenericExecute) out |= m.execute;
  if (mask & kGenericAll) out |= m.all;
  return out;
}

const Sid& OwnerRightsSid() {
  static const Sid* sid = new Sid(3, {4});
  return *sid;
}

}  // namespace

std::string TokenUserSid(const Token& token) { return token.user().ToString(); }

bool TokenIsAdministrator(const Token& token) {
  static const Sid* admins = new Sid(Sid::Parse(kSidAdministrators).value());
  return token.HasEnabledSid(*admins);
}

bool TokenHasPrivilegeEnabled(const Token& token, std::string_view privilege_name) {
  return token.PrivilegeEnabled(privilege_name);
}

bool TokenIsSystem(const Token& token) { return token.system(); }

uid_t TokenUid(const Token& token) { return token.uid(); }

bool AccessCheckDescriptor(const Token& token, const SecurityDescriptor& sd, ACCESS_MASK desired,
                           const GenericMappingTable& mapping, ACCESS_MASK* granted) {
  bool maximum = (desired & kMaximumAllowed) != 0;
  ACCESS_MASK wanted = MapGeneric(desired & ~kMaximumAllowed, mapping);
  ACCESS_MASK allowed = 0;
  if (!sd.access_controlled()) {
    // No DACL, or a null one: no access control at all.
    allowed = mapping.all | wanted;
  } else {
    bool is_owner = sd.owner && token.HasEnabledSid(*sd.owner);
    bool owner_rights_ace = false;
    for (const Ace& ace : sd.dacl)
      owner_rights_ace = owner_rights_ace || ace.sid == OwnerRightsSid();
    ACCESS_MASK denied = 0;
    // The owner may always read and change the DACL, unless an OWNER RIGHTS entry says what
    // the owner gets instead.
    if (is_owner && !owner_rights_ace) allowed |= kReadControl | kWriteDac;
    for (const Ace& ace : sd.dacl) {
      if (ace.flags & kAceInheritOnly) continue;
      ACCESS_MASK mask = MapGeneric(ace.mask, mapping);
      bool owner_match = is_owner && ace.sid == OwnerRightsSid();
      if (ace.type == kAceTypeAllow) {
        if (owner_match || token.HasEnabledSid(ace.sid)) allowed |= mask & ~denied;
      } else if (ace.type == kAceTypeDeny) {
        if (owner_match || token.HasDenySid(ace.sid)) denied |= mask & ~allowed;
      }
    }
    allowed &= ~denied;
  }
  bool ok;
  ACCESS_MASK result;
  if (maximum) {
    result = allowed;
    ok = result != 0 && (wanted & ~allowed) == 0;
  } else {
    result = wanted & allowed;
    ok = wanted != 0 && (wanted & ~allowed) == 0;
  }
  if (granted != nullptr) *granted = ok ? result : 0;
  return ok;
}

bool AccessCheckSddl(const Token& token, std::string_view sddl, ACCESS_MASK desired,
                     const GenericMappingTable& mapping, ACCESS_MASK* granted) {
  auto sd = ParseSddl(sddl);
  if (!sd.ok()) {
    if (granted != nullptr) *granted = 0;
    return false;
  }
  return AccessCheckDescriptor(token, *sd, desired, mapping, granted);
}

std::optional<uid_t> UidForSid(std::string_view sid_text) {
  if (sid_text == kSidSystem) return 0;
  auto user = accounts::FindUserBySid(sid_text);
  if (user.ok()) return user->uid;
  auto machine = accounts::MachineSid();
  if (!machine.ok()) return std::nullopt;
  std::string prefix = *machine + "-";
  if (sid_text.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rid_text = sid_text.substr(prefix.size());
  uint32_t rid = 0;
  auto [p, ec] = std::from_chars(rid_text.data(), rid_text.data() + rid_text.size(), rid);
  if (ec != std::errc() || p != rid_text.data() + rid_text.size() || rid < 100000) {
    return std::nullopt;
  }
  uid_t uid = rid - 100000;
  // A uid bound to an account acts as that account, not as the derived SID.
  if (accounts::FindUserByUid(uid).ok()) return std::nullopt;
  return uid;
}

namespace {

FileProtection ProtectionFor(std::string_view sddl, bool any_right) {
  FileProtection out;  // root's alone, unless the descriptor lets others in
  auto sd = ParseSddl(sddl);
  if (!sd.ok()) return out;
  // Read and write are the first two specific rights of files, keys and pipes alike.
  const GenericMappingTable mapping{0x1, 0x2, 0x20, 0x1F01FF};
  auto bits = [&](const Token& token) {
    mode_t m = 0;
    if (any_right) {
      ACCESS_MASK granted = 0;
      AccessCheckDescriptor(token, *sd, MAXIMUM_ALLOWED, mapping, &granted);
      return granted != 0 ? mode_t{06} : mode_t{0};
    }
    if (AccessCheckDescriptor(token, *sd, 0x1, mapping)) m |= 04;
    if (AccessCheckDescriptor(token, *sd, 0x2, mapping)) m |= 02;
    return m;
  };
  const Sid nobody(5, {21, 0, 0, 0, 0xFFFFFFFF});
  auto group = [](const char* sid) { return TokenGroup{Sid::Parse(sid).value(), kGroupInForce}; };
  TokenData world;
  world.user = nobody;
  world.groups = {group(kSidEveryone), group(kSidUsers), group(kSidInteractive),
                  group(kSidAuthenticatedUsers)};
  TokenData admin = world;
  admin.groups.push_back(group(kSidAdministrators));
  mode_t other = bits(Token(std::move(world)));
  // Elevated administrators carry the machine's elevation gid: the file's group. Without that
  // group (no account database) the group gets nothing.
  mode_t admins = bits(Token(std::move(admin)));
  auto egid = accounts::ElevationGid();
  if (!egid.ok()) admins = 0;
  out.mode = 0600 | (admins << 3) | other;
  if (admins != 0) out.group = *egid;
  if (sd->owner) {
    auto uid = UidForSid(sd->owner->ToString());
    if (uid) out.owner = *uid;
  }
  return out;
}

}  // namespace

FileProtection FileProtectionForSddl(std::string_view sddl) { return ProtectionFor(sddl, false); }

FileProtection ObjectFileProtection(std::string_view sddl) { return ProtectionFor(sddl, true); }

}  // namespace winsim
