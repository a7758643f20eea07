// netapi32's user and local-group calls, LookupAccountName/Sid and the computer names, over the
// machine's account database. Changes need an administrator's token in force, as on Windows;
// reads are open to every account.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/utf.h"
#include "winsim/accounts/accounts.h"
#include "winsim/core/kernel.h"
#include "winsim/netapi/api.h"
#include "winsim/registry/api.h"
#include "winsim/security/security.h"
#include "winsim/security/sid.h"

namespace winsim {
namespace {

constexpr char16_t kComputerNameKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";
constexpr char16_t kTcpipKey[] = u"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
constexpr char kBuiltinPrefix[] = "S-1-5-32-";

uint32_t CodeOf(const core::Error& err) { return err.windows_code().value_or(ERROR_GEN_FAILURE); }

std::string Narrow(LPCWSTR text) { return core::Utf16ZToUtf8(text); }

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::optional<std::string> MachineString(const char16_t* key, const char16_t* value) {
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::u16string text(bytes / sizeof(char16_t) + 1, u'\0');
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return core::Utf16ZToUtf8(text.c_str());
}

std::string NetbiosName() {
  if (auto name = MachineString(kComputerNameKey, u"ComputerName"); name && !name->empty()) {
    return *name;
  }
  return Upper(accounts::ComputerName().value_or("WINSIM-PC").substr(0, 15));
}
std::string DnsHostName() {
  if (auto name = MachineString(kTcpipKey, u"HostName"); name && !name->empty()) return *name;
  return accounts::ComputerName().value_or("WINSIM-PC");
}
std::string DnsDomain() { return MachineString(kTcpipKey, u"Domain").value_or(""); }

// Whether `name` is one of this computer's own names.
bool IsThisComputer(std::string_view name) {
  std::string key = accounts::NameKey(name);
  for (const std::string& own :
       {NetbiosName(), DnsHostName(), accounts::ComputerName().value_or("")}) {
    if (!own.empty() && accounts::NameKey(own) == key) return true;
  }
  std::string domain = DnsDomain();
  return !domain.empty() && accounts::NameKey(DnsHostName() + "." + domain) == key;
}

// None, empty, "NAME" or "\\NAME" of this computer.
bool IsLocalServer(LPCWSTR server) {
  if (server == nullptr || server[0] == 0) return true;
  std::string name = Narrow(server);
  if (name.rfind("\\\\", 0) == 0) name = name.substr(2);
  return IsThisComputer(name);
}

bool CallerIsAdministrator() {
  auto token = CallerToken();
  return token != nullptr && TokenIsAdministrator(*token);
}

struct Resolved {
  std::string name;    // as the database keeps it
  std::string domain;  // "BUILTIN", "NT AUTHORITY" or the computer's NetBIOS name
  std::string sid;
  SID_NAME_USE use;
};

std::string DomainOfSid(const std::string& sid) {
  return sid.rfind(kBuiltinPrefix, 0) == 0 ? "BUILTIN" : NetbiosName();
}

Resolved FromAccount(const accounts::Account& a) {
  return Resolved{a.name, DomainOfSid(a.sid), a.sid,
                  a.kind == accounts::AccountKind::kUser ? SidTypeUser : SidTypeAlias};
}

// An account of the joined domain: "name", "NETBIOS\name" or "name@fqdn".
std::optional<Resolved> ResolveDomainName(const std::string& name) {
  auto domain = accounts::Domain();
  auto account = accounts::FindDomainAccount(name);
  if (!domain.ok() || !*domain || !account.ok()) return std::nullopt;
  return Resolved{account->name, (*domain)->netbios, account->sid,
                  account->kind == accounts::AccountKind::kUser ? SidTypeUser : SidTypeGroup};
}

// "name", "COMPUTER\name", "BUILTIN\group", "NT AUTHORITY\SYSTEM", and on a domain member
// "DOMAIN\name", "name@dns.domain" and a bare name that no local account holds.
std::optional<Resolved> ResolveName(const std::string& full) {
  std::string domain, name = full;
  if (auto slash = full.find('\\'); slash != std::string::npos) {
    domain = full.substr(0, slash);
    name = full.substr(slash + 1);
  }
  std::string domain_key = accounts::NameKey(domain);
  if (accounts::NameKey(name) == "system" && (domain.empty() || domain_key == "nt authority")) {
    return Resolved{"SYSTEM", "NT AUTHORITY", kSidSystem, SidTypeWellKnownGroup};
  }
  // A local account name cannot hold "@", so such a name is a domain user's principal name.
  if (domain.empty() && name.find('@') != std::string::npos) return ResolveDomainName(name);
  if (!domain.empty() && domain_key != "builtin" && !IsThisComputer(domain)) {
    return ResolveDomainName(full);
  }
  auto account = accounts::LookupName(name);
  if (!account.ok()) return domain.empty() ? ResolveDomainName(name) : std::nullopt;
  Resolved r = FromAccount(*account);
  if (domain_key == "builtin" && r.domain != "BUILTIN") return std::nullopt;
  return r;
}

std::optional<Resolved> ResolveSid(const std::string& sid) {
  if (sid == kSidSystem)
    return Resolved{"SYSTEM", "NT AUTHORITY", kSidSystem, SidTypeWellKnownGroup};
  auto account = accounts::LookupSid(sid);
  if (account.ok()) return FromAccount(*account);
  auto domain = accounts::Domain();
  auto in_domain = accounts::FindDomainAccountBySid(sid);
  if (!domain.ok() || !*domain || !in_domain.ok()) return std::nullopt;
  return Resolved{in_domain->name, (*domain)->netbios, in_domain->sid,
                  in_domain->kind == accounts::AccountKind::kUser ? SidTypeUser : SidTypeGroup};
}

std::optional<std::string> SidText(PSID sid) {
  if (sid == nullptr) return std::nullopt;
  const auto* bytes = static_cast<const uint8_t*>(sid);
  size_t n = Sid::BinaryLength(bytes);
  if (n == 0) return std::nullopt;
  auto parsed = Sid::FromBinary(bytes, n);
  if (!parsed.ok()) return std::nullopt;
  return parsed->ToString();
}

// Buffers handed out by the Net* calls; NetApiBufferFree takes only these.
std::mutex buffers_mu;
std::set<void*>* live_buffers = new std::set<void*>;  // guarded by buffers_mu

// One block: `fixed` bytes of records (zeroed), then the texts, each zero-terminated; `placed`
// receives where each text went.
BYTE* PackBuffer(size_t fixed, const std::vector<std::u16string>& texts,
                 std::vector<LPWSTR>* placed) {
  size_t total = fixed;
  for (const auto& t : texts) total += (t.size() + 1) * sizeof(char16_t);
  auto* block = static_cast<BYTE*>(std::calloc(1, total == 0 ? 1 : total));
  if (block == nullptr) return nullptr;
  auto* next = reinterpret_cast<char16_t*>(block + fixed);
  for (const auto& t : texts) {
    std::memcpy(next, t.c_str(), (t.size() + 1) * sizeof(char16_t));
    placed->push_back(next);
    next += t.size() + 1;
  }
  std::lock_guard<std::mutex> lock(buffers_mu);
  live_buffers->insert(block);
  return block;
}

std::u16string Wide(const std::string& s) { return core::Utf8ToUtf16(s); }

NET_API_STATUS InvalidParameter(LPDWORD parm_err, DWORD field) {
  if (parm_err != nullptr) *parm_err = field;
  return ERROR_INVALID_PARAMETER;
}

bool ValidAccountType(DWORD flags) { return (flags & UF_ACCOUNT_TYPE_MASK) == UF_NORMAL_ACCOUNT; }

DWORD PrivilegeOf(const std::string& sid) {
  auto groups = accounts::GroupsOfMember(sid);
  if (!groups.ok()) return USER_PRIV_USER;
  bool guest = false;
  for (const auto& g : *groups) {
    if (g.sid == kSidAdministrators) return USER_PRIV_ADMIN;
    if (g.sid == kSidGuests) guest = true;
  }
  return guest ? USER_PRIV_GUEST : USER_PRIV_USER;
}

// The member SIDs of a level 0 or 3 member list.
NET_API_STATUS MemberSids(DWORD level, LPBYTE buf, DWORD count, std::vector<std::string>* sids) {
  if (level != 0 && level != 3) return ERROR_INVALID_LEVEL;
  if (buf == nullptr && count != 0) return ERROR_INVALID_PARAMETER;
  for (DWORD i = 0; i < count; ++i) {
    if (level == 0) {
      auto sid = SidText(reinterpret_cast<LOCALGROUP_MEMBERS_INFO_0*>(buf)[i].lgrmi0_sid);
      if (!sid) return ERROR_INVALID_PARAMETER;
      sids->push_back(*sid);
      continue;
    }
    LPWSTR name = reinterpret_cast<LOCALGROUP_MEMBERS_INFO_3*>(buf)[i].lgrmi3_domainandname;
    if (name == nullptr) return ERROR_INVALID_PARAMETER;
    auto r = ResolveName(Narrow(name));
    if (!r) return ERROR_NO_SUCH_MEMBER;
    // Local groups hold users and well-known SIDs, never other local groups.
    if (r->use == SidTypeAlias) return ERROR_INVALID_MEMBER;
    sids->push_back(r->sid);
  }
  return NERR_Success;
}

NET_API_STATUS GroupForMembers(LPCWSTR server, LPCWSTR group, accounts::Group* out) {
  if (!IsLocalServer(server)) return ERROR_BAD_NETPATH;
  if (group == nullptr) return ERROR_INVALID_PARAMETER;
  if (!CallerIsAdministrator()) return ERROR_ACCESS_DENIED;
  auto g = accounts::FindGroup(Narrow(group));
  if (!g.ok()) {
    return CodeOf(g.error()) == ERROR_NO_SUCH_ALIAS ? NERR_GroupNotFound : CodeOf(g.error());
  }
  *out = *g;
  return NERR_Success;
}

}  // namespace
}  // namespace winsim

using namespace winsim;  // NOLINT: the C entry points below are the stand-in's own

extern "C" {

NET_API_STATUS WINAPI NetUserAdd(LPCWSTR server, DWORD level, LPBYTE buf, LPDWORD parm_err) {
  if (parm_err != nullptr) *parm_err = PARM_ERROR_NONE;
  if (!IsLocalServer(server)) return ERROR_BAD_NETPATH;
  if (level != 1) return ERROR_INVALID_LEVEL;
  if (buf == nullptr) return ERROR_INVALID_PARAMETER;
  if (!CallerIsAdministrator()) return ERROR_ACCESS_DENIED;
  const auto* info = reinterpret_cast<const USER_INFO_1*>(buf);
  if (info->usri1_name == nullptr) return InvalidParameter(parm_err, USER_NAME_PARMNUM);
  if (info->usri1_priv != USER_PRIV_USER) return InvalidParameter(parm_err, USER_PRIV_PARMNUM);
  if (!ValidAccountType(info->usri1_flags)) return InvalidParameter(parm_err, USER_FLAGS_PARMNUM);
  accounts::NewUser nu;
  nu.name = Narrow(info->usri1_name);
  nu.flags = info->usri1_flags;
  if (info->usri1_comment != nullptr) nu.comment = Narrow(info->usri1_comment);
  auto user = accounts::CreateUser(nu);
  if (!user.ok()) return CodeOf(user.error());
  if (info->usri1_password != nullptr) {
    std::string password = Narrow(info->usri1_password);
    auto st = accounts::SetPassword(user->name, password);
    explicit_bzero(password.data(), password.size());
    if (!st.ok()) {
      // No account without the password it was asked to have.
      (void)accounts::DeleteUser(user->name);
      return CodeOf(st.error());
    }
  }
  return NERR_Success;
}

NET_API_STATUS WINAPI NetUserGetInfo(LPCWSTR server, LPCWSTR user, DWORD level, LPBYTE* bufptr) {
  if (bufptr == nullptr) return ERROR_INVALID_PARAMETER;
  *bufptr = nullptr;
  if (!IsLocalServer(server)) return ERROR_BAD_NETPATH;
  if (level != 1) return ERROR_INVALID_LEVEL;
  if (user == nullptr) return ERROR_INVALID_PARAMETER;
  auto u = accounts::FindUser(Narrow(user));
  if (!u.ok()) return CodeOf(u.error());
  std::vector<LPWSTR> placed;
  BYTE* block =
      PackBuffer(sizeof(USER_INFO_1), {Wide(u->name), u"", Wide(u->comment), u""}, &placed);
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  auto* info = reinterpret_cast<USER_INFO_1*>(block);
  info->usri1_name = placed[0];
  info->usri1_password = nullptr;  // never handed out
  info->usri1_priv = PrivilegeOf(u->sid);
  info->usri1_home_dir = placed[1];
  info->usri1_comment = placed[2];
  info->usri1_flags = u->flags;
  info->usri1_script_path = placed[3];
  *bufptr = block;
  return NERR_Success;
}

NET_API_STATUS WINAPI NetUserSetInfo(LPCWSTR server, LPCWSTR user, DWORD level, LPBYTE buf,
                                     LPDWORD parm_err) {
  if (parm_err != nullptr) *parm_err = PARM_ERROR_NONE;
  if (!IsLocalServer(server)) return ERROR_BAD_NETPATH;
  if (level != 1003 && level != 1008 && level != 1011) return ERROR_INVALID_LEVEL;
  if (user == nullptr || buf == nullptr) return ERROR_INVALID_PARAMETER;
  if (!CallerIsAdministrator()) return ERROR_ACCESS_DENIED;
  auto u = accounts::FindUser(Narrow(user));
  if (!u.ok()) return CodeOf(u.error());
  core::Status st = core::Ok();
  if (level == 1003) {
    LPWSTR p = reinterpret_cast<USER_INFO_1003*>(buf)->usri1003_password;
    if (p == nullptr) return InvalidParameter(parm_err, USER_PASSWORD_PARMNUM);
    std::string password = Narrow(p);
    st = accounts::SetPassword(u->name, password);
    explicit_bzero(password.data(), password.size());
  } else if (level == 1008) {
    DWORD flags = reinterpret_cast<USER_INFO_1008*>(buf)->usri1008_flags;
    if (!ValidAccountType(flags)) return InvalidParameter(parm_err, USER_FLAGS_PARMNUM);
    st = accounts::SetUserFlags(u->name, flags);
  } else {
    LPWSTR full = reinterpret_cast<USER_INFO_1011*>(buf)->usri1011_full_name;
    if (full == nullptr) return InvalidParameter(parm_err, USER_FULL_NAME_PARMNUM);
    st = accounts::SetUserFullName(u->name, Narrow(full));
  }
  return st.ok() ? NERR_Success : CodeOf(st.error());
}

NET_API_STATUS WINAPI NetUserGetLocalGroups(LPCWSTR server, LPCWSTR user, DWORD level, DWORD flags,
                                            LPBYTE* bufptr, DWORD prefmaxlen, LPDWORD entriesread,
                                            LPDWORD totalentries) {
  if (bufptr == nullptr || entriesread == nullptr || totalentries == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  *bufptr = nullptr;
  *entriesread = 0;
  *totalentries = 0;
  if (!IsLocalServer(server)) return ERROR_BAD_NETPATH;
  if (level != 0) return ERROR_INVALID_LEVEL;
  if (user == nullptr || (flags & ~static_cast<DWORD>(LG_INCLUDE_INDIRECT)) != 0) {
    return ERROR_INVALID_PARAMETER;
  }
  auto r = ResolveName(Narrow(user));
  if (!r || r->use != SidTypeUser) return NERR_UserNotFound;
  // Local groups cannot hold local groups, so the indirect memberships are the direct ones.
  auto groups = accounts::GroupsOfMember(r->sid);
  if (!groups.ok()) return CodeOf(groups.error());
  std::vector<std::u16string> names;
  size_t bytes = 0;
  for (const auto& g : *groups) {
    std::u16string name = Wide(g.name);
    size_t need = sizeof(LOCALGROUP_USERS_INFO_0) + (name.size() + 1) * sizeof(char16_t);
    if (prefmaxlen != MAX_PREFERRED_LENGTH && bytes + need > prefmaxlen) break;
    bytes += need;
    names.push_back(std::move(name));
  }
  std::vector<LPWSTR> placed;
  BYTE* block = PackBuffer(names.size() * sizeof(LOCALGROUP_USERS_INFO_0), names, &placed);
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  auto* records = reinterpret_cast<LOCALGROUP_USERS_INFO_0*>(block);
  for (size_t i = 0; i < names.size(); ++i) records[i].lgrui0_name = placed[i];
  *bufptr = block;
  *entriesread = static_cast<DWORD>(names.size());
  *totalentries = static_cast<DWORD>(groups->size());
  return names.size() < groups->size() ? ERROR_MORE_DATA : NERR_Success;
}

NET_API_STATUS WINAPI NetLocalGroupAdd(LPCWSTR server, DWORD level, LPBYTE buf, LPDWORD parm_err) {
  if (parm_err != nullptr) *parm_err = PARM_ERROR_NONE;
  if (!IsLocalServer(server)) return ERROR_BAD_NETPATH;
  if (level != 0 && level != 1) return ERROR_INVALID_LEVEL;
  if (buf == nullptr) return ERROR_INVALID_PARAMETER;
  if (!CallerIsAdministrator()) return ERROR_ACCESS_DENIED;
  // Level 0 is level 1 without its comment.
  const auto* info = reinterpret_cast<const LOCALGROUP_INFO_1*>(buf);
  if (info->lgrpi1_name == nullptr) return InvalidParameter(parm_err, LOCALGROUP_NAME_PARMNUM);
  std::string comment =
      level == 1 && info->lgrpi1_comment != nullptr ? Narrow(info->lgrpi1_comment) : "";
  auto g = accounts::CreateGroup(Narrow(info->lgrpi1_name), comment);
  return g.ok() ? NERR_Success : CodeOf(g.error());
}

NET_API_STATUS WINAPI NetLocalGroupGetInfo(LPCWSTR server, LPCWSTR group, DWORD level,
                                           LPBYTE* bufptr) {
  if (bufptr == nullptr) return ERROR_INVALID_PARAMETER;
  *bufptr = nullptr;
  if (!IsLocalServer(server)) return ERROR_BAD_NETPATH;
  if (level != 0 && level != 1) return ERROR_INVALID_LEVEL;
  if (group == nullptr) return ERROR_INVALID_PARAMETER;
  auto g = accounts::FindGroup(Narrow(group));
  if (!g.ok()) {
    return CodeOf(g.error()) == ERROR_NO_SUCH_ALIAS ? NERR_GroupNotFound : CodeOf(g.error());
  }
  std::vector<LPWSTR> placed;
  BYTE* block = PackBuffer(sizeof(LOCALGROUP_INFO_1), {Wide(g->name), Wide(g->comment)}, &placed);
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  auto* info = reinterpret_cast<LOCALGROUP_INFO_1*>(block);
  info->lgrpi1_name = placed[0];
  if (level == 1) info->lgrpi1_comment = placed[1];
  *bufptr = block;
  return NERR_Success;
}

NET_API_STATUS WINAPI NetLocalGroupAddMembers(LPCWSTR server, LPCWSTR group, DWORD level,
                                              LPBYTE buf, DWORD totalentries) {
  accounts::Group g;
  if (auto st = GroupForMembers(server, group, &g); st != NERR_Success) return st;
  std::vector<std::string> sids;
  if (auto st = MemberSids(level, buf, totalentries, &sids); st != NERR_Success) return st;
  // All or none: a failure takes back the members this call added.
  for (size_t i = 0; i < sids.size(); ++i) {
    auto st = accounts::AddMember(g.name, sids[i]);
    if (!st.ok()) {
      for (size_t j = 0; j < i; ++j) (void)accounts::RemoveMember(g.name, sids[j]);
      return CodeOf(st.error());
    }
  }
  return NERR_Success;
}

NET_API_STATUS WINAPI NetLocalGroupDelMembers(LPCWSTR server, LPCWSTR group, DWORD level,
                                              LPBYTE buf, DWORD totalentries) {
  accounts::Group g;
  if (auto st = GroupForMembers(server, group, &g); st != NERR_Success) return st;
  std::vector<std::string> sids;
  if (auto st = MemberSids(level, buf, totalentries, &sids); st != NERR_Success) return st;
  for (size_t i = 0; i < sids.size(); ++i) {
    auto st = accounts::RemoveMember(g.name, sids[i]);
    if (!st.ok()) {
      for (size_t j = 0; j < i; ++j) (void)accounts::AddMember(g.name, sids[j]);
      return CodeOf(st.error());
    }
  }
  return NERR_Success;
}

NET_API_STATUS WINAPI NetLocalGroupGetMembers(LPCWSTR server, LPCWSTR group, DWORD level,
                                              LPBYTE* bufptr, DWORD /*prefmaxlen*/,
                                              LPDWORD entriesread, LPDWORD totalentries,
                                              DWORD_PTR* resumehandle) {
  if (bufptr == nullptr || entriesread == nullptr || totalentries == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  *bufptr = nullptr;
  *entriesread = 0;
  *totalentries = 0;
  if (!IsLocalServer(server)) return ERROR_BAD_NETPATH;
  if (level != 0 && level != 3) return ERROR_INVALID_LEVEL;
  if (group == nullptr) return ERROR_INVALID_PARAMETER;
  auto members = accounts::GroupMembers(Narrow(group));
  if (!members.ok()) {
    uint32_t code = CodeOf(members.error());
    return code == ERROR_NO_SUCH_ALIAS ? NERR_GroupNotFound : code;
  }
  // Everything in one buffer: the resume handle only ever says "done".
  if (resumehandle != nullptr) *resumehandle = 0;
  std::vector<std::u16string> texts;
  std::vector<std::vector<uint8_t>> binaries;
  for (const auto& sid : *members) {
    if (level == 3) {
      auto r = ResolveSid(sid);
      texts.push_back(Wide(r ? r->domain + "\\" + r->name : sid));
    } else {
      binaries.push_back(Sid::Parse(sid).value_or(Sid()).ToBinary());
    }
  }
  size_t record =
      level == 0 ? sizeof(LOCALGROUP_MEMBERS_INFO_0) : sizeof(LOCALGROUP_MEMBERS_INFO_3);
  size_t fixed = members->size() * record;
  size_t sid_bytes = 0;
  for (const auto& b : binaries) sid_bytes += (b.size() + 7) / 8 * 8;
  std::vector<LPWSTR> placed;
  BYTE* block = PackBuffer(fixed + sid_bytes, texts, &placed);
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  if (level == 0) {
    auto* records = reinterpret_cast<LOCALGROUP_MEMBERS_INFO_0*>(block);
    BYTE* next = block + fixed;
    for (size_t i = 0; i < binaries.size(); ++i) {
      std::memcpy(next, binaries[i].data(), binaries[i].size());
      records[i].lgrmi0_sid = next;
      next += (binaries[i].size() + 7) / 8 * 8;
    }
  } else {
    auto* records = reinterpret_cast<LOCALGROUP_MEMBERS_INFO_3*>(block);
    for (size_t i = 0; i < texts.size(); ++i) records[i].lgrmi3_domainandname = placed[i];
  }
  *bufptr = block;
  *entriesread = *totalentries = static_cast<DWORD>(members->size());
  return NERR_Success;
}

NET_API_STATUS WINAPI NetApiBufferFree(LPVOID buffer) {
  if (buffer == nullptr) return NERR_Success;
  {
    std::lock_guard<std::mutex> lock(buffers_mu);
    if (live_buffers->erase(buffer) == 0) return ERROR_INVALID_PARAMETER;
  }
  std::free(buffer);
  return NERR_Success;
}

NET_API_STATUS WINAPI NetGetJoinInformation(LPCWSTR server, LPWSTR* name_buffer,
                                            PNETSETUP_JOIN_STATUS type) {
  if (name_buffer == nullptr || type == nullptr) return ERROR_INVALID_PARAMETER;
  *name_buffer = nullptr;
  *type = NetSetupUnknownStatus;
  if (!IsLocalServer(server)) return ERROR_BAD_NETPATH;
  auto domain = accounts::JoinedDomain();
  if (!domain.ok()) return CodeOf(domain.error());
  std::vector<LPWSTR> placed;
  BYTE* block = PackBuffer(0, {Wide(domain->value_or("WORKGROUP"))}, &placed);
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  *name_buffer = placed[0];
  *type = domain->has_value() ? NetSetupDomainName : NetSetupWorkgroupName;
  return NERR_Success;
}

BOOL WINAPI LookupAccountNameW(LPCWSTR system_name, LPCWSTR account_name, PSID sid,
                               LPDWORD sid_bytes, LPWSTR domain, LPDWORD domain_chars,
                               PSID_NAME_USE use) {
  if (account_name == nullptr || sid_bytes == nullptr || domain_chars == nullptr ||
      use == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsLocalServer(system_name)) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return FALSE;
  }
  auto r = ResolveName(Narrow(account_name));
  auto parsed = r ? Sid::Parse(r->sid) : core::Result<Sid>(core::Error("unmapped"));
  if (!r || !parsed.ok()) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  std::vector<uint8_t> binary = parsed->ToBinary();
  std::u16string wide_domain = Wide(r->domain);
  if (sid == nullptr || *sid_bytes < binary.size() || domain == nullptr ||
      *domain_chars < wide_domain.size() + 1) {
    *sid_bytes = static_cast<DWORD>(binary.size());
    *domain_chars = static_cast<DWORD>(wide_domain.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(sid, binary.data(), binary.size());
  *sid_bytes = static_cast<DWORD>(binary.size());
  std::memcpy(domain, wide_domain.c_str(), (wide_domain.size() + 1) * sizeof(char16_t));
  *domain_chars = static_cast<DWORD>(wide_domain.size());
  *use = r->use;
  return TRUE;
}

BOOL WINAPI LookupAccountSidW(LPCWSTR system_name, PSID sid, LPWSTR name, LPDWORD name_chars,
                              LPWSTR domain, LPDWORD domain_chars, PSID_NAME_USE use) {
  if (name_chars == nullptr || domain_chars == nullptr || use == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsLocalServer(system_name)) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return FALSE;
  }
  auto text = SidText(sid);
  if (!text) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  auto r = ResolveSid(*text);
  if (!r) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  std::u16string wide_name = Wide(r->name), wide_domain = Wide(r->domain);
  if (name == nullptr || *name_chars < wide_name.size() + 1 || domain == nullptr ||
      *domain_chars < wide_domain.size() + 1) {
    *name_chars = static_cast<DWORD>(wide_name.size() + 1);
    *domain_chars = static_cast<DWORD>(wide_domain.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(name, wide_name.c_str(), (wide_name.size() + 1) * sizeof(char16_t));
  std::memcpy(domain, wide_domain.c_str(), (wide_domain.size() + 1) * sizeof(char16_t));
  *name_chars = static_cast<DWORD>(wide_name.size());
  *domain_chars = static_cast<DWORD>(wide_domain.size());
  *use = r->use;
  return TRUE;
}

BOOL WINAPI GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string text;
  switch (format) {
    case ComputerNameNetBIOS:
    case ComputerNamePhysicalNetBIOS:
      text = NetbiosName();
      break;
    case ComputerNameDnsHostname:
    case ComputerNamePhysicalDnsHostname:
      text = DnsHostName();
      break;
    case ComputerNameDnsDomain:
    case ComputerNamePhysicalDnsDomain:
      text = DnsDomain();
      break;
    case ComputerNameDnsFullyQualified:
    case ComputerNamePhysicalDnsFullyQualified: {
      std::string dns_domain = DnsDomain();
      text = DnsHostName() + (dns_domain.empty() ? "" : "." + dns_domain);
      break;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  std::u16string wide = Wide(text);
  if (buffer == nullptr || *size < wide.size() + 1) {
    *size = static_cast<DWORD>(wide.size() + 1);
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
  *size = static_cast<DWORD>(wide.size());
  return TRUE;
}

}  // extern "C"
