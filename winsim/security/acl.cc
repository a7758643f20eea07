// Building descriptors by hand: the absolute security descriptor, access lists and their
// entries, and the well-known SIDs, as a program does before it creates an object.
#include <cstring>
#include <optional>

#include "winsim/core/kernel.h"
#include "winsim/security/api.h"
#include "winsim/security/descriptor.h"
#include "winsim/security/sid.h"

namespace winsim {
namespace {

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

std::optional<Sid> WellKnown(WELL_KNOWN_SID_TYPE type) {
  switch (type) {
    case WinNullSid: return Sid(0, {0});
    case WinWorldSid: return Sid(1, {0});
    case WinLocalSid: return Sid(2, {0});
    case WinCreatorOwnerSid: return Sid(3, {0});
    case WinCreatorGroupSid: return Sid(3, {1});
    case WinNtAuthoritySid: return Sid(5, {});
    case WinInteractiveSid: return Sid(5, {4});
    case WinAuthenticatedUserSid: return Sid(5, {11});
    case WinLocalSystemSid: return Sid(5, {18});
    case WinLocalServiceSid: return Sid(5, {19});
    case WinNetworkServiceSid: return Sid(5, {20});
    case WinBuiltinDomainSid: return Sid(5, {32});
    case WinBuiltinAdministratorsSid: return Sid(5, {32, 544});
    case WinBuiltinUsersSid: return Sid(5, {32, 545});
    case WinBuiltinGuestsSid: return Sid(5, {32, 546});
    case WinBuiltinRemoteDesktopUsersSid: return Sid(5, {32, 555});
    case WinAccountAdministratorSid: return std::nullopt;  // needs its domain
  }
  return std::nullopt;
}

std::optional<Sid> ReadSid(const void* p) {
  if (p == nullptr) return std::nullopt;
  const auto* bytes = static_cast<const uint8_t*>(p);
  size_t n = Sid::BinaryLength(bytes);
  if (n == 0) return std::nullopt;
  auto sid = Sid::FromBinary(bytes, n);
  if (!sid.ok()) return std::nullopt;
  return *sid;
}

// The byte offset just past the entries of `acl`, or 0 when they do not lie within it.
size_t EntriesEnd(const ACL* acl) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(acl);
  size_t at = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    if (at + sizeof(ACE_HEADER) > acl->AclSize) return 0;
    ACE_HEADER header;
    std::memcpy(&header, bytes + at, sizeof(header));
    if (header.AceSize < sizeof(ACE_HEADER) || at + header.AceSize > acl->AclSize) return 0;
    at += header.AceSize;
  }
  return at;
}

}  // namespace

core::Result<SecurityDescriptor> FromAbsolute(const void* descriptor) {
  const core::Error bad = core::Error::Windows(ERROR_INVALID_SECURITY_DESCR,
                                               "The security descriptor structure is invalid.");
  if (descriptor == nullptr) return bad;
  SECURITY_DESCRIPTOR abs;
  std::memcpy(&abs, descriptor, sizeof(abs));
  if (abs.Revision != SECURITY_DESCRIPTOR_REVISION || (abs.Control & SE_SELF_RELATIVE) != 0 ||
      abs.Sacl != nullptr) {
    return bad;
  }
  SecurityDescriptor sd;
  if (abs.Owner != nullptr) {
    sd.owner = ReadSid(abs.Owner);
    if (!sd.owner) return bad;
  }
  if (abs.Group != nullptr) {
    sd.group = ReadSid(abs.Group);
    if (!sd.group) return bad;
  }
  // A present but null DACL grants everything, as no DACL does.
  if ((abs.Control & SE_DACL_PRESENT) != 0 && abs.Dacl != nullptr) {
    sd.control = kSeDaclPresent;
    const ACL* acl = abs.Dacl;
    if (EntriesEnd(acl) == 0) return bad;
    const auto* bytes = reinterpret_cast<const uint8_t*>(acl);
    size_t at = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; ++i) {
      ACE_HEADER header;
      std::memcpy(&header, bytes + at, sizeof(header));
      if ((header.AceType != kAceTypeAllow && header.AceType != kAceTypeDeny) ||
          header.AceSize < 16) {
        return bad;
      }
      Ace ace;
      ace.type = header.AceType;
      ace.flags = header.AceFlags;
      std::memcpy(&ace.mask, bytes + at + 4, 4);
      auto sid = Sid::FromBinary(bytes + at + 8, header.AceSize - 8);
      if (!sid.ok()) return bad;
      ace.sid = *sid;
      sd.dacl.push_back(std::move(ace));
      at += header.AceSize;
    }
  }
  return sd;
}

}  // namespace winsim

namespace winsim {
namespace {
// An account domain's SID (S-1-5-21-x-y-z), with `subs` sub-authorities in all.
bool IsAccountDomain(const Sid& sid, size_t subs) {
  return sid.authority() == 5 && sid.sub_authorities().size() == subs &&
         sid.sub_authorities()[0] == 21;
}
}  // namespace
}  // namespace winsim

extern "C" {

BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                         DWORD dwRevision) {
  if (pSecurityDescriptor == nullptr) return winsim::Fail(ERROR_INVALID_PARAMETER);
  if (dwRevision != SECURITY_DESCRIPTOR_REVISION) return winsim::Fail(ERROR_UNKNOWN_REVISION);
  SECURITY_DESCRIPTOR sd{};
  sd.Revision = SECURITY_DESCRIPTOR_REVISION;
  std::memcpy(pSecurityDescriptor, &sd, sizeof(sd));
  return TRUE;
}

BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent,
                                      PACL pDacl, BOOL bDaclDefaulted) {
  if (pSecurityDescriptor == nullptr) return winsim::Fail(ERROR_INVALID_PARAMETER);
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
  if (sd->Revision != SECURITY_DESCRIPTOR_REVISION) return winsim::Fail(ERROR_UNKNOWN_REVISION);
  if ((sd->Control & SE_SELF_RELATIVE) != 0) return winsim::Fail(ERROR_INVALID_SECURITY_DESCR);
  sd->Control &= static_cast<WORD>(~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
  if (bDaclPresent) {
    sd->Control |= SE_DACL_PRESENT;
    if (bDaclDefaulted) sd->Control |= SE_DACL_DEFAULTED;
    sd->Dacl = pDacl;
  } else {
    sd->Dacl = nullptr;
  }
  return TRUE;
}

BOOL WINAPI InitializeAcl(PACL pAcl, DWORD nAclLength, DWORD dwAclRevision) {
  if (pAcl == nullptr) return winsim::Fail(ERROR_INVALID_PARAMETER);
  if (nAclLength < sizeof(ACL)) return winsim::Fail(ERROR_INSUFFICIENT_BUFFER);
  if (nAclLength > 0xFFFC || (dwAclRevision != ACL_REVISION && dwAclRevision != ACL_REVISION_DS)) {
    return winsim::Fail(ERROR_INVALID_PARAMETER);
  }
  std::memset(pAcl, 0, nAclLength);
  pAcl->AclRevision = static_cast<BYTE>(dwAclRevision);
  pAcl->AclSize = static_cast<WORD>(nAclLength & ~DWORD{3});
  return TRUE;
}

BOOL WINAPI AddAccessAllowedAce(PACL pAcl, DWORD dwAceRevision, DWORD AccessMask, PSID pSid) {
  if (pAcl == nullptr || (pAcl->AclRevision != ACL_REVISION && pAcl->AclRevision != ACL_REVISION_DS) ||
      dwAceRevision > pAcl->AclRevision) {
    return winsim::Fail(ERROR_INVALID_PARAMETER);
  }
  auto sid = winsim::ReadSid(pSid);
  if (!sid) return winsim::Fail(ERROR_INVALID_SID);
  size_t end = winsim::EntriesEnd(pAcl);
  if (end == 0) return winsim::Fail(ERROR_INVALID_ACL);
  std::vector<uint8_t> binary = sid->ToBinary();
  size_t ace_size = 8 + binary.size();
  if (end + ace_size > pAcl->AclSize) return winsim::Fail(ERROR_ALLOTTED_SPACE_EXCEEDED);
  auto* at = reinterpret_cast<uint8_t*>(pAcl) + end;
  ACE_HEADER header{ACCESS_ALLOWED_ACE_TYPE, 0, static_cast<WORD>(ace_size)};
  std::memcpy(at, &header, sizeof(header));
  std::memcpy(at + 4, &AccessMask, 4);
  std::memcpy(at + 8, binary.data(), binary.size());
  pAcl->AceCount++;
  return TRUE;
}

BOOL WINAPI CreateWellKnownSid(WELL_KNOWN_SID_TYPE WellKnownSidType, PSID DomainSid, PSID pSid,
                               DWORD* cbSid) {
  if (cbSid == nullptr) return winsim::Fail(ERROR_INVALID_PARAMETER);
  std::optional<winsim::Sid> sid;
  if (WellKnownSidType == WinAccountAdministratorSid) {
    // Relative id 500 of the account domain given.
    auto domain = winsim::ReadSid(DomainSid);
    if (!domain || !winsim::IsAccountDomain(*domain, 4)) {
      return winsim::Fail(ERROR_INVALID_PARAMETER);
    }
    sid = domain->WithRid(500);
  } else {
    if (DomainSid != nullptr) return winsim::Fail(ERROR_INVALID_PARAMETER);
    sid = winsim::WellKnown(WellKnownSidType);
  }
  if (!sid) return winsim::Fail(ERROR_INVALID_PARAMETER);
  std::vector<uint8_t> binary = sid->ToBinary();
  if (pSid == nullptr || *cbSid < binary.size()) {
    *cbSid = static_cast<DWORD>(binary.size());
    return winsim::Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(pSid, binary.data(), binary.size());
  *cbSid = static_cast<DWORD>(binary.size());
  return TRUE;
}

BOOL WINAPI IsWellKnownSid(PSID pSid, WELL_KNOWN_SID_TYPE WellKnownSidType) {
  auto sid = winsim::ReadSid(pSid);
  if (WellKnownSidType == WinAccountAdministratorSid) {
    // The Administrator of this computer's accounts or of a domain's: S-1-5-21-x-y-z-500.
    return sid && winsim::IsAccountDomain(*sid, 5) && sid->sub_authorities().back() == 500
               ? TRUE
               : FALSE;
  }
  auto known = winsim::WellKnown(WellKnownSidType);
  return sid && known && *sid == *known ? TRUE : FALSE;
}

}  // extern "C"
