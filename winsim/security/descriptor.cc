#include "winsim/security/descriptor.h"

#include <charconv>
#include <cstring>

#include "core/format.h"
#include "winsim/core/winerror.h"

namespace winsim {
namespace {

core::Error BadSddl(std::string_view why) {
  return core::Error::Windows(ERROR_INVALID_PARAMETER,
                              core::Format("invalid security descriptor string: %s", why));
}

core::Error BadDescriptor() {
  return core::Error::Windows(ERROR_INVALID_SECURITY_DESCR, "invalid security descriptor");
}

struct RightName {
  const char* name;
  ACCESS_MASK mask;
};
constexpr RightName kRights[] = {
    {"GA", 0x10000000}, {"GR", 0x80000000}, {"GW", 0x40000000}, {"GX", 0x20000000},
    {"RC", 0x00020000}, {"SD", 0x00010000}, {"WD", 0x00040000}, {"WO", 0x00080000},
    {"CC", 0x00000001}, {"DC", 0x00000002}, {"LC", 0x00000004}, {"SW", 0x00000008},
    {"RP", 0x00000010}, {"WP", 0x00000020}, {"DT", 0x00000040}, {"LO", 0x00000080},
    {"CR", 0x00000100}, {"FA", 0x001F01FF}, {"FR", 0x00120089}, {"FW", 0x00120116},
    {"FX", 0x001200A0}, {"KA", 0x000F003F}, {"KR", 0x00020019}, {"KW", 0x00020006},
    {"KX", 0x00020019},
};

struct FlagName {
  const char* name;
  uint8_t flag;
};
constexpr FlagName kAceFlags[] = {
    {"OI", kAceObjectInherit}, {"CI", kAceContainerInherit}, {"NP", kAceNoPropagateInherit},
    {"IO", kAceInheritOnly},   {"ID", kAceInherited},
};

core::Result<ACCESS_MASK> ParseRights(std::string_view s) {
  if (s.empty()) return BadSddl("empty access rights");
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), v, 16);
    if (ec != std::errc() || p != s.data() + s.size()) return BadSddl("bad access mask");
    return v;
  }
  if (s[0] >= '0' && s[0] <= '9') {
    uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (ec != std::errc() || p != s.data() + s.size()) return BadSddl("bad access mask");
    return v;
  }
  if (s.size() % 2 != 0) return BadSddl("bad access rights");
  ACCESS_MASK mask = 0;
  for (size_t i = 0; i < s.size(); i += 2) {
    std::string_view pair = s.substr(i, 2);
    bool found = false;
    for (const auto& r : kRights) {
      if (pair == r.name) {
        mask |= r.mask;
        found = true;
        break;
      }
    }
    if (!found) return BadSddl("unknown access right");
  }
  return mask;
}

core::Result<uint8_t> ParseAceFlags(std::string_view s) {
  if (s.size() % 2 != 0) return BadSddl("bad ACE flags");
  uint8_t flags = 0;
  for (size_t i = 0; i < s.size(); i += 2) {
    std::string_view pair = s.substr(i, 2);
    bool found = false;
    for (const auto& f : kAceFlags) {
      if (pair == f.name) {
        flags |= f.flag;
        found = true;
        break;
      }
    }
    if (!found) return BadSddl("unknown ACE flag");
  }
  return flags;
}

core::Result<Sid> ParseSddlSid(std::string_view s) {
  auto sid = Sid::ParseWithAliases(s);
  if (!sid.ok()) return BadSddl("bad SID");
  return sid;
}

core::Result<Ace> ParseAce(std::string_view body) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    size_t semi = body.find(';', start);
    fields.push_back(body.substr(start, semi == std::string_view::npos ? semi : semi - start));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  if (fields.size() != 6) return BadSddl("an ACE has six fields");
  Ace ace;
  if (fields[0] == "A") {
    ace.type = kAceTypeAllow;
  } else if (fields[0] == "D") {
    ace.type = kAceTypeDeny;
  } else {
    return BadSddl("unsupported ACE type");
  }
  ASSIGN_OR_RETURN(ace.flags, ParseAceFlags(fields[1]));
  ASSIGN_OR_RETURN(ace.mask, ParseRights(fields[2]));
  if (!fields[3].empty() || !fields[4].empty()) return BadSddl("object ACEs are not supported");
  ASSIGN_OR_RETURN(ace.sid, ParseSddlSid(fields[5]));
  return ace;
}

core::Status ParseDacl(std::string_view s, SecurityDescriptor& sd) {
  sd.control |= kSeDaclPresent;
  size_t paren = s.find('(');
  std::string_view flags = s.substr(0, paren);
  while (!flags.empty()) {
    if (flags.starts_with("NO_ACCESS_CONTROL")) {
      // A null DACL: no access control at all.
      sd.null_dacl = true;
      flags.remove_prefix(17);
    } else if (flags.starts_with("P")) {
      sd.control |= kSeDaclProtected;
      flags.remove_prefix(1);
    } else if (flags.starts_with("AI")) {
      sd.control |= kSeDaclAutoInherited;
      flags.remove_prefix(2);
    } else if (flags.starts_with("AR")) {
      sd.control |= kSeDaclAutoInheritReq;
      flags.remove_prefix(2);
    } else {
      return BadSddl("unknown DACL flag");
    }
  }
  if (paren == std::string_view::npos) return core::Ok();
  if (sd.null_dacl) return BadSddl("a null DACL holds no ACE");
  s.remove_prefix(paren);
  while (!s.empty()) {
    if (s[0] != '(') return BadSddl("expected '('");
    size_t close = s.find(')');
    if (close == std::string_view::npos) return BadSddl("unterminated ACE");
    ASSIGN_OR_RETURN(Ace ace, ParseAce(s.substr(1, close - 1)));
    sd.dacl.push_back(std::move(ace));
    s.remove_prefix(close + 1);
  }
  return core::Ok();
}

void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

constexpr size_t kHeaderSize = 20;
constexpr size_t kAclHeaderSize = 8;

// The end of the part at `offset` (a SID or an ACL), or 0 when it does not fit in `limit`.
size_t SidEnd(const uint8_t* bytes, size_t offset, size_t limit) {
  if (offset < kHeaderSize || offset + 8 > limit) return 0;
  size_t n = Sid::BinaryLength(bytes + offset);
  if (n == 0 || offset + n > limit) return 0;
  return offset + n;
}

size_t AclEnd(const uint8_t* bytes, size_t offset, size_t limit) {
  if (offset < kHeaderSize || offset + kAclHeaderSize > limit) return 0;
  const uint8_t* acl = bytes + offset;
  if (acl[0] != 2 && acl[0] != 4) return 0;
  size_t size = Get16(acl + 2);
  if (size < kAclHeaderSize || offset + size > limit) return 0;
  return offset + size;
}

}  // namespace

core::Result<SecurityDescriptor> ParseSddl(std::string_view sddl) {
  SecurityDescriptor sd;
  bool seen[4] = {false, false, false, false};  // O G D S
  size_t i = 0;
  if (sddl.empty()) return BadSddl("empty");
  while (i < sddl.size()) {
    if (i + 1 >= sddl.size() || sddl[i + 1] != ':') return BadSddl("expected a component");
    char kind = sddl[i];
    // A component runs to the next "X:" (no SID, flag or ACE holds a colon).
    size_t next = sddl.find(':', i + 2);
    size_t end = next == std::string_view::npos ? sddl.size() : next - 1;
    if (end < i + 2) return BadSddl("misplaced ':'");
    std::string_view body = sddl.substr(i + 2, end - (i + 2));
    int slot = kind == 'O' ? 0 : kind == 'G' ? 1 : kind == 'D' ? 2 : kind == 'S' ? 3 : -1;
    if (slot < 0) return BadSddl("unknown component");
    if (seen[slot]) return BadSddl("component given twice");
    seen[slot] = true;
    switch (kind) {
      case 'O': {
        ASSIGN_OR_RETURN(sd.owner, ParseSddlSid(body));
        break;
      }
      case 'G': {
        ASSIGN_OR_RETURN(sd.group, ParseSddlSid(body));
        break;
      }
      case 'D':
        RETURN_IF_ERROR(ParseDacl(body, sd));
        break;
      default:
        return BadSddl("system access lists are not supported");
    }
    i = end;
  }
  return sd;
}

std::string ToSddl(const SecurityDescriptor& sd) {
  auto sid_text = [](const Sid& sid) {
    std::string alias = SidAlias(sid);
    return alias.empty() ? sid.ToString() : alias;
  };
  std::string out;
  if (sd.owner) out += "O:" + sid_text(*sd.owner);
  if (sd.group) out += "G:" + sid_text(*sd.group);
  if (sd.dacl_present()) {
    out += "D:";
    if (sd.control & kSeDaclProtected) out += "P";
    if (sd.control & kSeDaclAutoInheritReq) out += "AR";
    if (sd.control & kSeDaclAutoInherited) out += "AI";
    if (sd.null_dacl) out += "NO_ACCESS_CONTROL";
    for (const Ace& ace : sd.dacl) {
      out += ace.type == kAceTypeDeny ? "(D;" : "(A;";
      for (const auto& f : kAceFlags) {
        if (ace.flags & f.flag) out += f.name;
      }
      out += core::Format(";0x%x;;;", ace.mask) + sid_text(ace.sid) + ")";
    }
  }
  return out;
}

std::vector<uint8_t> ToSelfRelative(const SecurityDescriptor& sd) {
  std::vector<uint8_t> out(kHeaderSize, 0);
  out[0] = 1;
  Put16(out, 2, static_cast<uint16_t>(sd.control | kSeSelfRelative));
  auto append = [&](const std::vector<uint8_t>& part) {
    size_t at = out.size();
    out.insert(out.end(), part.begin(), part.end());
    return static_cast<uint32_t>(at);
  };
  if (sd.owner) Put32(out, 4, append(sd.owner->ToBinary()));
  if (sd.group) Put32(out, 8, append(sd.group->ToBinary()));
  if (sd.access_controlled()) {
    std::vector<uint8_t> acl(kAclHeaderSize, 0);
    acl[0] = 2;
    for (const Ace& ace : sd.dacl) {
      std::vector<uint8_t> sid = ace.sid.ToBinary();
      size_t at = acl.size();
      acl.resize(at + 8 + sid.size());
      acl[at] = ace.type;
      acl[at + 1] = ace.flags;
      Put16(acl, at + 2, static_cast<uint16_t>(8 + sid.size()));
      Put32(acl, at + 4, ace.mask);
      std::memcpy(acl.data() + at + 8, sid.data(), sid.size());
    }
    Put16(acl, 2, static_cast<uint16_t>(acl.size()));
    Put16(acl, 4, static_cast<uint16_t>(sd.dacl.size()));
    Put32(out, 16, append(acl));
  }
  return out;
}

size_t SelfRelativeLength(const uint8_t* bytes) {
  if (bytes == nullptr || bytes[0] != 1) return 0;
  uint16_t control = Get16(bytes + 2);
  if (!(control & kSeSelfRelative)) return 0;
  // A descriptor is at most 64 KiB in practice: each ACL length is 16 bits.
  constexpr size_t kLimit = size_t{1} << 20;
  size_t end = kHeaderSize;
  uint32_t owner = Get32(bytes + 4), group = Get32(bytes + 8), sacl = Get32(bytes + 12),
           dacl = Get32(bytes + 16);
  if (sacl != 0) return 0;  // not made here
  if (owner != 0) {
    size_t e = SidEnd(bytes, owner, kLimit);
    if (e == 0) return 0;
    end = std::max(end, e);
  }
  if (group != 0) {
    size_t e = SidEnd(bytes, group, kLimit);
    if (e == 0) return 0;
    end = std::max(end, e);
  }
  if (dacl != 0) {
    if (!(control & kSeDaclPresent)) return 0;
    size_t e = AclEnd(bytes, dacl, kLimit);
    if (e == 0) return 0;
    end = std::max(end, e);
  }
  return end;
}

core::Result<SecurityDescriptor> FromSelfRelative(const uint8_t* bytes, size_t size) {
  if (bytes == nullptr || size < kHeaderSize) return BadDescriptor();
  if (bytes[0] != 1) return BadDescriptor();
  uint16_t control = Get16(bytes + 2);
  if (!(control & kSeSelfRelative)) return BadDescriptor();
  SecurityDescriptor sd;
  sd.control =
      control & (kSeDaclPresent | kSeDaclAutoInheritReq | kSeDaclAutoInherited | kSeDaclProtected);
  uint32_t owner = Get32(bytes + 4), group = Get32(bytes + 8), sacl = Get32(bytes + 12),
           dacl = Get32(bytes + 16);
  if (sacl != 0) return BadDescriptor();
  if (owner != 0) {
    if (SidEnd(bytes, owner, size) == 0) return BadDescriptor();
    ASSIGN_OR_RETURN(sd.owner, Sid::FromBinary(bytes + owner, size - owner));
  }
  if (group != 0) {
    if (SidEnd(bytes, group, size) == 0) return BadDescriptor();
    ASSIGN_OR_RETURN(sd.group, Sid::FromBinary(bytes + group, size - group));
  }
  if (dacl != 0) {
    if (!(control & kSeDaclPresent)) return BadDescriptor();
    size_t end = AclEnd(bytes, dacl, size);
    if (end == 0) return BadDescriptor();
    const uint8_t* acl = bytes + dacl;
    size_t count = Get16(acl + 4);
    size_t at = dacl + kAclHeaderSize;
    for (size_t n = 0; n < count; ++n) {
      if (at + 8 > end) return BadDescriptor();
      const uint8_t* p = bytes + at;
      size_t ace_size = Get16(p + 2);
      if (ace_size < 16 || at + ace_size > end) return BadDescriptor();
      if (p[0] != kAceTypeAllow && p[0] != kAceTypeDeny) return BadDescriptor();
      Ace ace;
      ace.type = p[0];
      ace.flags = p[1];
      ace.mask = Get32(p + 4);
      auto sid = Sid::FromBinary(p + 8, ace_size - 8);
      if (!sid.ok()) return BadDescriptor();
      ace.sid = std::move(sid).value();
      sd.dacl.push_back(std::move(ace));
      at += ace_size;
    }
  } else if (control & kSeDaclPresent) {
    // Present without a list: a null DACL.
    sd.null_dacl = true;
  }
  return sd;
}

core::Result<std::string> SddlFromSecurityDescriptor(const void* descriptor) {
  const auto* bytes = static_cast<const uint8_t*>(descriptor);
  if (bytes != nullptr && bytes[0] == 1 && !(Get16(bytes + 2) & kSeSelfRelative)) {
    ASSIGN_OR_RETURN(SecurityDescriptor sd, FromAbsolute(descriptor));
    return ToSddl(sd);
  }
  size_t size = SelfRelativeLength(bytes);
  if (size == 0) return BadDescriptor();
  ASSIGN_OR_RETURN(SecurityDescriptor sd, FromSelfRelative(bytes, size));
  return ToSddl(sd);
}

}  // namespace winsim
