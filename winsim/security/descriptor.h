// Security descriptors: parsed from the SDDL subset the system writes, laid out in the binary
// self-relative form Windows hands around (so a descriptor can be copied byte for byte), and
// read back from that form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "winsim/core/wintypes.h"
#include "winsim/security/sid.h"

namespace winsim {

inline constexpr uint8_t kAceTypeAllow = 0;  // ACCESS_ALLOWED_ACE_TYPE
inline constexpr uint8_t kAceTypeDeny = 1;   // ACCESS_DENIED_ACE_TYPE

inline constexpr uint8_t kAceObjectInherit = 0x01;
inline constexpr uint8_t kAceContainerInherit = 0x02;
inline constexpr uint8_t kAceNoPropagateInherit = 0x04;
inline constexpr uint8_t kAceInheritOnly = 0x08;
inline constexpr uint8_t kAceInherited = 0x10;

// SECURITY_DESCRIPTOR_CONTROL bits.
inline constexpr uint16_t kSeDaclPresent = 0x0004;
inline constexpr uint16_t kSeDaclAutoInheritReq = 0x0100;
inline constexpr uint16_t kSeDaclAutoInherited = 0x0400;
inline constexpr uint16_t kSeDaclProtected = 0x1000;
inline constexpr uint16_t kSeSelfRelative = 0x8000;

struct Ace {
  uint8_t type = kAceTypeAllow;
  uint8_t flags = 0;
  ACCESS_MASK mask = 0;
  Sid sid;
  friend bool operator==(const Ace&, const Ace&) = default;
};

struct SecurityDescriptor {
  std::optional<Sid> owner;
  std::optional<Sid> group;
  uint16_t control = 0;  // kSeDacl* bits; kSeDaclPresent when there is a DACL
  std::vector<Ace> dacl;
  // A null DACL ("D:NO_ACCESS_CONTROL"): present, but no list at all, so no access control;
  // apart from an absent DACL, which it behaves like, it keeps its form through SDDL and the
  // binary form.
  bool null_dacl = false;

  bool dacl_present() const { return (control & kSeDaclPresent) != 0; }
  // Whether the DACL decides access: present and not null.
  bool access_controlled() const { return dacl_present() && !null_dacl; }
  friend bool operator==(const SecurityDescriptor&, const SecurityDescriptor&) = default;
};

// Parses SDDL ("O:BAG:SYD:PAI(A;CI;KA;;;BA)"). The error carries ERROR_INVALID_PARAMETER, as
// Windows reports a string it cannot read.
core::Result<SecurityDescriptor> ParseSddl(std::string_view sddl);
// The SDDL text of a descriptor, with the aliases where a SID has one and rights in hex.
std::string ToSddl(const SecurityDescriptor& sd);

// The self-relative binary form (SECURITY_DESCRIPTOR_RELATIVE, ACL and ACE layouts).
std::vector<uint8_t> ToSelfRelative(const SecurityDescriptor& sd);
// Reads a self-relative descriptor of at most `size` bytes; ERROR_INVALID_SECURITY_DESCR when
// it is not one.
core::Result<SecurityDescriptor> FromSelfRelative(const uint8_t* bytes, size_t size);
// The length of the self-relative descriptor at `bytes`, from its own header and parts; 0
// when it is not a valid one.
size_t SelfRelativeLength(const uint8_t* bytes);

// Reads an absolute descriptor (SECURITY_DESCRIPTOR with pointers to its SIDs and DACL, as
// InitializeSecurityDescriptor makes one); ERROR_INVALID_SECURITY_DESCR when it is not one.
core::Result<SecurityDescriptor> FromAbsolute(const void* descriptor);

// For the other facilities: the SDDL of a descriptor that a caller passed in
// SECURITY_ATTRIBUTES (one made by ConvertStringSecurityDescriptorToSecurityDescriptorW or a
// copy of one, or an absolute one built with InitializeSecurityDescriptor). Fails with ERROR_INVALID_SECURITY_DESCR on anything else.
core::Result<std::string> SddlFromSecurityDescriptor(const void* descriptor);

}  // namespace winsim
