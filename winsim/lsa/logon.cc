// LsaLogonUser and LsaCallAuthenticationPackage of the stand-in: the account behind a record,
// its password and restrictions, the token of the logon, and the audit of each logon.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/utf.h"
#include "winsim/accounts/accounts.h"
#include "winsim/core/kernel.h"
#include "winsim/dpapi/api.h"
#include "winsim/eventlog/eventlog.h"
#include "winsim/lsa/api.h"
#include "winsim/lsa/lsa.h"
#include "winsim/lsa/records.h"
#include "winsim/security/security.h"
#include "winsim/security/sid.h"
#include "winsim/security/token.h"

namespace winsim::lsa {
namespace {

constexpr ULONG kKerberos = 2;
constexpr ULONG kNegotiate = 3;
constexpr char kSidNetwork[] = "S-1-5-2";
constexpr char kSidRemoteInteractiveLogon[] = "S-1-5-14";
constexpr uid_t kNobody = 65534;

struct Account {
  bool directory = false;
  std::string name;       // the account's own name
  std::string qualified;  // "NETBIOS\\name" of a directory account
  std::string sid;
  std::string domain_name;  // the computer's name, or the domain's NetBIOS name
  bool disabled = false;
  std::optional<uid_t> uid;
};

struct Outcome {
  NTSTATUS status = STATUS_SUCCESS;
  NTSTATUS substatus = STATUS_SUCCESS;
};

bool SameName(std::string_view a, std::string_view b) {
  return accounts::NameKey(a) == accounts::NameKey(b);
}

std::optional<Account> LocalAccount(const std::string& name) {
  auto user = accounts::FindUser(name);
  if (!user.ok()) return std::nullopt;
  Account a;
  a.name = user->name;
  a.sid = user->sid;
  a.domain_name = accounts::ComputerName().value_or("WINSIM-PC");
  a.disabled = (user->flags & accounts::kUfAccountDisable) != 0;
  a.uid = user->uid;
  return a;
}

std::optional<Account> DirectoryAccount(const std::string& name) {
  auto found = accounts::FindDomainAccount(name);
  auto domain = accounts::Domain();
  if (!found.ok() || found->kind != accounts::AccountKind::kUser || !domain.ok() || !*domain) {
    return std::nullopt;
  }
  Account a;
  a.directory = true;
  a.name = found->name;
  a.qualified = (*domain)->netbios + "\\" + found->name;
  a.sid = found->sid;
  a.domain_name = (*domain)->netbios;
  return a;
}

// The account an interactive record names: "." or this computer's name is a local account,
// the joined domain's NetBIOS or DNS name one of its accounts, a name with "@" and no domain a
// principal name of the domain (after the "@" its DNS or NetBIOS name), a bare name a local
// account, else one of the domain.
std::optional<Account> Resolve(const std::string& domain, const std::string& user) {
  if (user.empty()) return std::nullopt;
  auto joined = accounts::Domain();
  std::optional<accounts::DomainFacts> d = joined.ok() ? *joined : std::nullopt;
  if (domain.empty()) {
    if (size_t at = user.rfind('@'); at != std::string::npos) {
      // Windows takes the domain's NetBIOS name after the "@" as well as its DNS name.
      if (d && SameName(user.substr(at + 1), d->netbios)) {
        return DirectoryAccount(d->netbios + "\\" + user.substr(0, at));
      }
      return DirectoryAccount(user);
    }
    if (auto local = LocalAccount(user)) return local;
    return d ? DirectoryAccount(d->netbios + "\\" + user) : std::nullopt;
  }
  if (domain == "." || SameName(domain, accounts::ComputerName().value_or(""))) {
    return LocalAccount(user);
  }
  if (d && (SameName(domain, d->netbios) || (!d->fqdn.empty() && SameName(domain, d->fqdn)))) {
    return DirectoryAccount(d->netbios + "\\" + user);
  }
  return std::nullopt;
}

// A password as the record carries it: plain, or protected for the system (CredProtectW).
std::u16string PlainPassword(const std::u16string& given) {
  if (given.empty()) return given;
  std::u16string copy = given + u'\0';
  CRED_PROTECTION_TYPE type = CredUnprotected;
  if (!CredIsProtectedW(copy.data(), &type) || type == CredUnprotected) return given;
  DWORD chars = 0;
  CredUnprotectW(FALSE, copy.data(), static_cast<DWORD>(given.size() + 1), nullptr, &chars);
  std::u16string plain(chars + 1, u'\0');
  if (chars == 0 || !CredUnprotectW(FALSE, copy.data(), static_cast<DWORD>(given.size() + 1),
                                    plain.data(), &chars)) {
    // A protected text that does not open is no password of anyone's.
    return u"\xFFFF";
  }
  plain.resize(std::char_traits<char16_t>::length(plain.c_str()));
  return plain;
}

void Wipe(std::u16string& s) { SecureZeroMemory(s.data(), s.size() * sizeof(char16_t)); }
void Wipe(std::string& s) { SecureZeroMemory(s.data(), s.size()); }

bool PasswordMatches(const Account& a, std::u16string password) {
  std::string utf8 = core::Utf16ToUtf8(password);
  Wipe(password);
  auto same = a.directory ? accounts::CheckDomainPassword(a.qualified, utf8)
                          : accounts::CheckPassword(a.name, utf8);
  Wipe(utf8);
  return same.ok() && *same;
}

// What keeps an account with the right password out.
Outcome Restrictions(const Account& a) {
  uint32_t r = accounts::LogonRestrictions(a.sid).value_or(0);
  if (a.disabled || (r & accounts::kAccountDisabled)) {
    return {STATUS_ACCOUNT_RESTRICTION, STATUS_ACCOUNT_DISABLED};
  }
  if (r & accounts::kMustChangePassword) return {STATUS_PASSWORD_MUST_CHANGE, STATUS_SUCCESS};
  if (r & accounts::kPasswordExpired) return {STATUS_ACCOUNT_RESTRICTION, STATUS_PASSWORD_EXPIRED};
  return {};
}

void AddSid(std::vector<TokenGroup>& groups, const std::string& text) {
  auto sid = Sid::Parse(text);
  if (!sid.ok()) return;
  for (const auto& g : groups) {
    if (g.sid == *sid) return;
  }
  groups.push_back({*sid, kGroupInForce});
}

std::vector<TokenGroup> GroupsOf(const Account& a, SECURITY_LOGON_TYPE type) {
  std::vector<TokenGroup> groups;
  AddSid(groups, kSidEveryone);
  if (a.directory) {
    for (const auto& g :
         accounts::DomainGroupsOfMember(a.sid).value_or(std::vector<accounts::Account>{}))
      AddSid(groups, g.sid);
  }
  AddSid(groups, kSidAuthenticatedUsers);
  if (type == Network) {
    AddSid(groups, kSidNetwork);
  } else {
    AddSid(groups, kSidInteractive);
    if (type == RemoteInteractive) AddSid(groups, kSidRemoteInteractiveLogon);
  }
  // Each local group that lists the account or one of the groups above.
  std::vector<std::string> held = {a.sid};
  for (const auto& g : groups) held.push_back(g.sid.ToString());
  for (const auto& local : accounts::ListGroups().value_or(std::vector<accounts::Group>{})) {
    auto members = accounts::GroupMembers(local.name).value_or(std::vector<std::string>{});
    bool listed = std::any_of(members.begin(), members.end(), [&](const std::string& m) {
      return std::find(held.begin(), held.end(), m) != held.end();
    });
    if (listed) AddSid(groups, local.sid);
  }
  return groups;
}

bool HasGroup(const std::vector<TokenGroup>& groups, const char* sid) {
  return std::any_of(groups.begin(), groups.end(),
                     [&](const TokenGroup& g) { return g.sid.ToString() == sid; });
}

std::shared_ptr<Token> MakeToken(const Account& a, std::vector<TokenGroup> groups) {
  TokenData d;
  d.user = *Sid::Parse(a.sid);
  bool admin = HasGroup(groups, kSidAdministrators);
  d.groups = std::move(groups);
  // A token of a logon is never the system's, whoever holds it.
  d.uid = a.uid.value_or(kNobody);
  d.gid = kNobody;
  d.elevated = admin;
  d.domain_name = a.domain_name;
  d.account_name = a.name;
  d.profile_dir = "C:\\Users\\" + a.name;
  return std::make_shared<Token>(std::move(d));
}

// Profile buffers handed out and not yet freed.
std::mutex& BuffersLock() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::set<void*>& Buffers() {
  static auto* buffers = new std::set<void*>;
  return *buffers;
}

// An interactive profile (MSV1_0_INTERACTIVE_PROFILE's message type first; nothing of it is
// filled beyond that).
void* NewProfile(ULONG* bytes) {
  constexpr ULONG kProfileBytes = 96;
  void* p = std::calloc(1, kProfileBytes);
  if (p == nullptr) return nullptr;
  ULONG interactive_profile = 2;
  std::memcpy(p, &interactive_profile, sizeof interactive_profile);
  std::lock_guard lock(BuffersLock());
  Buffers().insert(p);
  *bytes = kProfileBytes;
  return p;
}

const char* LogonTypeText(SECURITY_LOGON_TYPE type) {
  switch (type) {
    case Interactive:
      return "2";
    case Network:
      return "3";
    case Unlock:
      return "7";
    case RemoteInteractive:
      return "10";
    case CachedInteractive:
      return "11";
    default:
      return "0";
  }
}

// The Security log's audit of a logon, as Windows writes it: 4624 for a success, 4625 for a
// failure, with the account, the logon type, the caller's origin name and the statuses.
void Audit(const std::string& account, SECURITY_LOGON_TYPE type, const std::string& origin,
           Outcome outcome) {
  EventRecord e;
  e.log = "Security";
  e.source = "Microsoft-Windows-Security-Auditing";
  e.event_id = outcome.status == STATUS_SUCCESS ? 4624 : 4625;
  e.type = outcome.status == STATUS_SUCCESS ? 0x0008 : 0x0010;  // audit success, failure
  e.strings = {account, LogonTypeText(type), origin,
               core::Format("0x%08x", static_cast<uint32_t>(outcome.status)),
               core::Format("0x%08x", static_cast<uint32_t>(outcome.substatus))};
  e.pid = GetCurrentProcessId();
  (void)AppendEvent(e);
}

bool CallerIsSystem() {
  auto token = CallerToken();
  return token && TokenIsSystem(*token);
}

std::string Utf8(const std::u16string& s) { return core::Utf16ToUtf8(s); }

// The account and token of one logon, or the failure.
Outcome LogOn(ULONG package, SECURITY_LOGON_TYPE type, const uint8_t* record, ULONG size,
              std::string* account_text, std::shared_ptr<Token>* token) {
  std::optional<Account> account;
  if (package == kNegotiate) {
    if (type != Interactive && type != RemoteInteractive && type != Unlock &&
        type != CachedInteractive) {
      return {STATUS_INVALID_PARAMETER, STATUS_SUCCESS};
    }
    auto r = ReadInteractiveLogon(record, size);
    if (!r.ok()) return {STATUS_INVALID_PARAMETER, STATUS_SUCCESS};
    *account_text = r->domain.empty() ? Utf8(r->user) : Utf8(r->domain) + "\\" + Utf8(r->user);
    account = Resolve(Utf8(r->domain), Utf8(r->user));
    if (!account) {
      Wipe(r->password);
      return {STATUS_LOGON_FAILURE, STATUS_NO_SUCH_USER};
    }
    std::u16string plain = PlainPassword(r->password);
    Wipe(r->password);
    if (!PasswordMatches(*account, plain)) return {STATUS_LOGON_FAILURE, STATUS_WRONG_PASSWORD};
    Outcome restricted = Restrictions(*account);
    if (restricted.status != STATUS_SUCCESS) return restricted;
  } else if (package == kKerberos) {
    if (type != Network) return {STATUS_INVALID_PARAMETER, STATUS_SUCCESS};
    auto r = ReadS4uLogon(record, size);
    if (!r.ok()) return {STATUS_INVALID_PARAMETER, STATUS_SUCCESS};
    *account_text = Utf8(r->upn);
    // Only a domain's accounts have a principal name a domain controller answers for.
    auto domain = accounts::Domain();
    std::string upn = Utf8(r->upn);
    size_t at = upn.rfind('@');
    if (!domain.ok() || !*domain || at == std::string::npos) {
      return {STATUS_NO_LOGON_SERVERS, STATUS_SUCCESS};
    }
    std::string realm = r->realm.empty() ? upn.substr(at + 1) : Utf8(r->realm);
    if (!SameName(realm, (*domain)->netbios) &&
        ((*domain)->fqdn.empty() || !SameName(realm, (*domain)->fqdn))) {
      return {STATUS_NO_LOGON_SERVERS, STATUS_SUCCESS};
    }
    account = DirectoryAccount((*domain)->netbios + "\\" + upn.substr(0, at));
    if (!account) return {STATUS_LOGON_FAILURE, STATUS_NO_SUCH_USER};
    Outcome restricted = Restrictions(*account);
    if (restricted.status == STATUS_ACCOUNT_RESTRICTION &&
        restricted.substatus == STATUS_ACCOUNT_DISABLED) {
      return restricted;
    }
  } else {
    return {STATUS_NO_SUCH_PACKAGE, STATUS_SUCCESS};
  }
  *account_text =
      account->directory ? account->qualified : account->domain_name + "\\" + account->name;
  std::vector<TokenGroup> groups = GroupsOf(*account, type);
  if (type == RemoteInteractive && !HasGroup(groups, kSidAdministrators) &&
      !HasGroup(groups, kSidRemoteDesktopUsers)) {
    return {STATUS_LOGON_TYPE_NOT_GRANTED, STATUS_SUCCESS};
  }
  *token = MakeToken(*account, std::move(groups));
  return {};
}

// The password change of a KERB_CHANGEPASSWORD_REQUEST: the old password must be the account's.
NTSTATUS ChangePassword(const uint8_t* record, ULONG size) {
  auto r = ReadChangePassword(record, size);
  if (!r.ok()) return STATUS_INVALID_PARAMETER;
  std::optional<Account> account = Resolve(Utf8(r->domain), Utf8(r->account));
  NTSTATUS status = STATUS_SUCCESS;
  if (!account) {
    status = STATUS_NO_SUCH_USER;
  } else if (!PasswordMatches(*account, r->old_password)) {
    status = STATUS_WRONG_PASSWORD;
  } else if (account->disabled ||
             (accounts::LogonRestrictions(account->sid).value_or(0) & accounts::kAccountDisabled)) {
    status = STATUS_ACCOUNT_DISABLED;
  } else {
    std::string fresh = Utf8(r->new_password);
    auto st = account->directory ? accounts::SetDomainPassword(account->qualified, fresh)
                                 : accounts::SetPassword(account->name, fresh);
    Wipe(fresh);
    uint32_t left = accounts::LogonRestrictions(account->sid).value_or(0) &
                    ~(accounts::kMustChangePassword | accounts::kPasswordExpired);
    if (st.ok()) st = accounts::SetLogonRestrictions(account->sid, left);
    if (!st.ok()) status = STATUS_ACCESS_DENIED;
  }
  Wipe(r->old_password);
  Wipe(r->new_password);
  return status;
}

}  // namespace

size_t OutstandingReturnBuffers() {
  std::lock_guard lock(BuffersLock());
  return Buffers().size();
}

}  // namespace winsim::lsa

extern "C" {

NTSTATUS WINAPI LsaLogonUser(HANDLE LsaHandle, PLSA_STRING OriginName,
                             SECURITY_LOGON_TYPE LogonType, ULONG AuthenticationPackage,
                             PVOID AuthenticationInformation, ULONG AuthenticationInformationLength,
                             PTOKEN_GROUPS, PTOKEN_SOURCE SourceContext, PVOID* ProfileBuffer,
                             PULONG ProfileBufferLength, PLUID LogonId, PHANDLE Token,
                             PQUOTA_LIMITS Quotas, PNTSTATUS SubStatus) {
  using namespace winsim::lsa;
  if (!winsim::IsLsaConnection(LsaHandle)) return STATUS_INVALID_HANDLE;
  if (OriginName == nullptr || SourceContext == nullptr || ProfileBuffer == nullptr ||
      ProfileBufferLength == nullptr || LogonId == nullptr || Token == nullptr ||
      Quotas == nullptr || SubStatus == nullptr || AuthenticationInformation == nullptr ||
      OriginName->Length > OriginName->MaximumLength ||
      (OriginName->Length > 0 && OriginName->Buffer == nullptr)) {
    return STATUS_INVALID_PARAMETER;
  }
  *ProfileBuffer = nullptr;
  *ProfileBufferLength = 0;
  *Token = nullptr;
  *SubStatus = STATUS_SUCCESS;
  std::memset(Quotas, 0, sizeof *Quotas);
  if (!CallerIsSystem()) return STATUS_ACCESS_DENIED;
  std::string origin(OriginName->Buffer, OriginName->Length);
  std::string account;
  std::shared_ptr<winsim::Token> token;
  Outcome outcome = LogOn(AuthenticationPackage, LogonType,
                          static_cast<const uint8_t*>(AuthenticationInformation),
                          AuthenticationInformationLength, &account, &token);
  if (outcome.status == STATUS_SUCCESS) {
    *ProfileBuffer = NewProfile(ProfileBufferLength);
    if (*ProfileBuffer == nullptr) outcome = {STATUS_NO_MEMORY, STATUS_SUCCESS};
  }
  if (outcome.status == STATUS_NO_SUCH_PACKAGE || outcome.status == STATUS_INVALID_PARAMETER) {
    return outcome.status;
  }
  Audit(account, LogonType, origin, outcome);
  if (outcome.status != STATUS_SUCCESS) {
    *SubStatus = outcome.substatus;
    return outcome.status;
  }
  AllocateLocallyUniqueId(LogonId);
  *Token = winsim::OpenTokenHandle(token, TOKEN_ALL_ACCESS);
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI LsaCallAuthenticationPackage(HANDLE LsaHandle, ULONG AuthenticationPackage,
                                             PVOID ProtocolSubmitBuffer, ULONG SubmitBufferLength,
                                             PVOID* ProtocolReturnBuffer, PULONG ReturnBufferLength,
                                             PNTSTATUS ProtocolStatus) {
  if (!winsim::IsLsaConnection(LsaHandle)) return STATUS_INVALID_HANDLE;
  if (ProtocolSubmitBuffer == nullptr || ProtocolReturnBuffer == nullptr ||
      ReturnBufferLength == nullptr || ProtocolStatus == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  *ProtocolReturnBuffer = nullptr;
  *ReturnBufferLength = 0;
  if (AuthenticationPackage != winsim::lsa::kNegotiate &&
      AuthenticationPackage != winsim::lsa::kKerberos) {
    return STATUS_NO_SUCH_PACKAGE;
  }
  if (!winsim::lsa::CallerIsSystem()) return STATUS_ACCESS_DENIED;
  *ProtocolStatus = winsim::lsa::ChangePassword(static_cast<const uint8_t*>(ProtocolSubmitBuffer),
                                                SubmitBufferLength);
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI LsaFreeReturnBuffer(PVOID Buffer) {
  std::lock_guard lock(winsim::lsa::BuffersLock());
  if (winsim::lsa::Buffers().erase(Buffer) == 0) return STATUS_INVALID_PARAMETER;
  std::free(Buffer);
  return STATUS_SUCCESS;
}

BOOL WINAPI AllocateLocallyUniqueId(PLUID Luid) {
  static std::atomic<uint64_t> next{0x10000};
  if (Luid == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint64_t v = next.fetch_add(1);
  Luid->LowPart = static_cast<DWORD>(v);
  Luid->HighPart = static_cast<LONG>(v >> 32);
  return TRUE;
}

}  // extern "C"
