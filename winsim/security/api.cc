#include "winsim/security/api.h"

#include <cstdlib>
#include <cstring>

#include "core/utf.h"
#include "winsim/accounts/accounts.h"
#include "winsim/core/handles.h"
#include "winsim/core/kernel.h"
#include "winsim/process/api.h"
#include "winsim/process/process.h"
#include "winsim/security/descriptor.h"
#include "winsim/security/environment.h"
#include "winsim/security/privileges.h"
#include "winsim/security/security.h"
#include "winsim/security/token.h"

namespace winsim {
namespace {

const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// An open token: the object and the access this handle was opened with.
class TokenObject : public Object {
 public:
  TokenObject(std::shared_ptr<const Token> token, DWORD access)
      : token(std::move(token)), access(access) {}
  std::shared_ptr<const Token> token;
  DWORD access;
};

DWORD MapTokenAccess(DWORD desired) {
  DWORD out =
      desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
  if (desired & GENERIC_READ) out |= TOKEN_READ;
  if (desired & GENERIC_WRITE) out |= TOKEN_WRITE;
  if (desired & GENERIC_EXECUTE) out |= TOKEN_EXECUTE;
  if (desired & (GENERIC_ALL | MAXIMUM_ALLOWED)) out |= TOKEN_ALL_ACCESS;
  return out;
}

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

struct Resolved {
  std::shared_ptr<const Token> token;
  DWORD access = 0;
};

// The token behind a handle or one of the token pseudo handles; null with the last error set.
std::optional<Resolved> ResolveToken(HANDLE handle, DWORD needed) {
  auto value = reinterpret_cast<intptr_t>(handle);
  Resolved r;
  if (value == -4 || value == -5 || value == -6) {
    if (value == -4) {
      r.token = ProcessToken();
    } else if (value == -5) {
      r.token = ThreadImpersonationToken();
      if (!r.token) {
        SetLastError(ERROR_NO_TOKEN);
        return std::nullopt;
      }
    } else {
      r.token = CallerToken();
    }
    r.access = TOKEN_QUERY | TOKEN_QUERY_SOURCE;
  } else {
    auto object = LookupHandleAs<TokenObject>(handle);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return std::nullopt;
    }
    r.token = object->token;
    r.access = object->access;
  }
  if ((r.access & needed) != needed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return std::nullopt;
  }
  return r;
}

HANDLE NewTokenHandle(std::shared_ptr<const Token> token, DWORD access) {
  return InsertHandle(std::make_shared<TokenObject>(std::move(token), MapTokenAccess(access)));
}

// Writes a fixed-size answer, or the size needed.
template <typename T>
BOOL PutFixed(const T& value, LPVOID out, DWORD length, PDWORD return_length) {
  if (return_length != nullptr) *return_length = sizeof(T);
  if (out == nullptr || length < sizeof(T)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(out, &value, sizeof(T));
  return TRUE;
}

// A SID_AND_ATTRIBUTES array followed by the SIDs it points to, in one caller buffer.
BOOL PutSidList(size_t header, const std::vector<std::pair<Sid, DWORD>>& sids, LPVOID out,
                DWORD length, PDWORD return_length, DWORD* count_field) {
  size_t total = header + sids.size() * sizeof(SID_AND_ATTRIBUTES);
  for (const auto& [sid, attr] : sids) total += sid.binary_size();
  if (return_length != nullptr) *return_length = static_cast<DWORD>(total);
  if (out == nullptr || length < total) return Fail(ERROR_INSUFFICIENT_BUFFER);
  auto* base = static_cast<uint8_t*>(out);
  std::memset(base, 0, total);
  auto* entries = reinterpret_cast<SID_AND_ATTRIBUTES*>(base + header);
  size_t at = header + sids.size() * sizeof(SID_AND_ATTRIBUTES);
  for (size_t i = 0; i < sids.size(); ++i) {
    std::vector<uint8_t> bytes = sids[i].first.ToBinary();
    std::memcpy(base + at, bytes.data(), bytes.size());
    entries[i].Sid = base + at;
    entries[i].Attributes = sids[i].second;
    at += bytes.size();
  }
  if (count_field != nullptr) {
    DWORD n = static_cast<DWORD>(sids.size());
    std::memcpy(base, &n, sizeof n);
  }
  return TRUE;
}

std::optional<Sid> SidAt(PSID sid) {
  if (sid == nullptr) return std::nullopt;
  const auto* bytes = static_cast<const uint8_t*>(sid);
  size_t n = Sid::BinaryLength(bytes);
  if (n == 0) return std::nullopt;
  auto parsed = Sid::FromBinary(bytes, n);
  if (!parsed.ok()) return std::nullopt;
  return *parsed;
}

PSID AllocBinarySid(const Sid& sid) {
  std::vector<uint8_t> bytes = sid.ToBinary();
  void* p = LocalAlloc(LMEM_FIXED, bytes.size());
  if (p != nullptr) std::memcpy(p, bytes.data(), bytes.size());
  return p;
}

LPWSTR AllocWide(const std::string& text) {
  std::u16string wide = core::Utf8ToUtf16(text);
  auto* p = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, (wide.size() + 1) * sizeof(WCHAR)));
  if (p == nullptr) return nullptr;
  std::memcpy(p, wide.data(), wide.size() * sizeof(WCHAR));
  p[wide.size()] = 0;
  return p;
}

// Privileges of another computer cannot be looked up: there is none on this machine's network.
bool IsLocalSystemName(LPCWSTR system_name) {
  if (system_name == nullptr || system_name[0] == 0) return true;
  std::string name = core::Utf16ZToUtf8(system_name);
  if (name.rfind("\\\\", 0) == 0) name = name.substr(2);
  std::string computer = accounts::ComputerName().value_or("WINSIM-PC");
  return accounts::NameKey(name) == accounts::NameKey(computer) || name == "." ||
         accounts::NameKey(name) == "localhost";
}

DWORD CopyOut(const std::u16string& text, LPWSTR buffer, DWORD size) {
  if (buffer == nullptr || size < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

}  // namespace

HANDLE OpenTokenHandle(std::shared_ptr<const Token> token, DWORD access) {
  return NewTokenHandle(std::move(token), access);
}

}  // namespace winsim

using winsim::Fail;

extern "C" {

BOOL WINAPI OpenProcessToken(HANDLE process, DWORD desired_access, PHANDLE token) {
  if (token == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (process == winsim::kCurrentProcess) {
    *token = winsim::NewTokenHandle(winsim::ProcessToken(), desired_access);
    return TRUE;
  }
  // Another process of this machine, by a handle from OpenProcess. Windows checks the
  // process's right to be queried, then the token's own descriptor; that descriptor is
  // simplified here to what it gives in practice: the local system account and enabled
  // administrators may open any process's token, any other caller only the tokens of
  // processes that run as its own account (its uid). The token given is built afresh from the
  // process's credentials, so a change made through it reaches no other process.
  auto info = winsim::ProcessHandleInfoOf(process);
  if (!info) return Fail(ERROR_INVALID_HANDLE);
  if ((info->access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)) == 0) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  // A process that had ended when it was opened, or that was running a set-user-id program
  // then (its ids differed), has no token here to give.
  if (!info->credentials) return Fail(ERROR_ACCESS_DENIED);
  // The own process, opened by its id, is the own process token.
  auto target = info->pid == GetCurrentProcessId() ? winsim::ProcessToken()
                                                   : winsim::TokenOfProcess(*info->credentials);
  auto caller = winsim::CallerToken();
  if (!winsim::TokenIsSystem(*caller) && !winsim::TokenIsAdministrator(*caller) &&
      winsim::TokenUid(*caller) != target->uid()) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  *token = winsim::NewTokenHandle(std::move(target), desired_access);
  return TRUE;
}

BOOL WINAPI OpenThreadToken(HANDLE thread, DWORD desired_access, BOOL, PHANDLE token) {
  if (token == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (thread != winsim::kCurrentThread) return Fail(ERROR_INVALID_HANDLE);
  auto current = winsim::ThreadImpersonationToken();
  if (!current) return Fail(ERROR_NO_TOKEN);
  if (current->impersonation_level() == winsim::kSecurityAnonymous) {
    return Fail(ERROR_CANT_OPEN_ANONYMOUS);
  }
  *token = winsim::NewTokenHandle(current, desired_access);
  return TRUE;
}

BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class,
                                LPVOID information, DWORD information_length,
                                PDWORD return_length) {
  if (return_length == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  DWORD needed = information_class == TokenSource ? TOKEN_QUERY_SOURCE : TOKEN_QUERY;
  auto r = winsim::ResolveToken(token, needed);
  if (!r) return FALSE;
  const winsim::Token& t = *r->token;
  switch (information_class) {
    case TokenUser:
      return winsim::PutSidList(0, {{t.user(), 0}}, information, information_length, return_length,
                                nullptr);
    case TokenGroups: {
      std::vector<std::pair<winsim::Sid, DWORD>> groups;
      for (const auto& g : t.groups()) groups.emplace_back(g.sid, g.attributes);
      return winsim::PutSidList(offsetof(TOKEN_GROUPS, Groups), groups, information,
                                information_length, return_length,
                                reinterpret_cast<DWORD*>(information));
    }
    case TokenPrivileges: {
      auto privileges = t.privileges();
      size_t total =
          offsetof(TOKEN_PRIVILEGES, Privileges) + privileges.size() * sizeof(LUID_AND_ATTRIBUTES);
      *return_length = static_cast<DWORD>(total);
      if (information == nullptr || information_length < total) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      }
      auto* out = static_cast<TOKEN_PRIVILEGES*>(information);
      out->PrivilegeCount = static_cast<DWORD>(privileges.size());
      auto* entries = reinterpret_cast<LUID_AND_ATTRIBUTES*>(
          static_cast<uint8_t*>(information) + offsetof(TOKEN_PRIVILEGES, Privileges));
      for (size_t i = 0; i < privileges.size(); ++i) {
        entries[i].Luid = privileges[i].luid;
        entries[i].Attributes = privileges[i].attributes;
      }
      return TRUE;
    }
    case TokenType:
      return winsim::PutFixed(static_cast<TOKEN_TYPE>(t.type()), information, information_length,
                              return_length);
    case TokenImpersonationLevel:
      if (t.type() != winsim::kTokenImpersonation) return Fail(ERROR_INVALID_PARAMETER);
      return winsim::PutFixed(static_cast<SECURITY_IMPERSONATION_LEVEL>(t.impersonation_level()),
                              information, information_length, return_length);
    case TokenElevationType:
      return winsim::PutFixed(static_cast<TOKEN_ELEVATION_TYPE>(t.elevation_type()), information,
                              information_length, return_length);
    case TokenElevation:
      return winsim::PutFixed(TOKEN_ELEVATION{t.elevated() ? 1u : 0u}, information,
                              information_length, return_length);
    case TokenLinkedToken: {
      auto linked = t.linked();
      if (!linked) return Fail(ERROR_NO_SUCH_LOGON_SESSION);
      *return_length = sizeof(TOKEN_LINKED_TOKEN);
      if (information == nullptr || information_length < sizeof(TOKEN_LINKED_TOKEN)) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      }
      // As Windows gives it to a caller without the TCB privilege: an identification token.
      auto copy = linked->Duplicate(winsim::kTokenImpersonation, winsim::kSecurityIdentification);
      TOKEN_LINKED_TOKEN answer{winsim::NewTokenHandle(copy, TOKEN_ALL_ACCESS)};
      std::memcpy(information, &answer, sizeof answer);
      return TRUE;
    }
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
}

BOOL WINAPI CheckTokenMembership(HANDLE token, PSID sid, PBOOL is_member) {
  if (is_member == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  auto wanted = winsim::SidAt(sid);
  if (!wanted) return Fail(ERROR_INVALID_SID);
  std::shared_ptr<const winsim::Token> t;
  if (token == nullptr) {
    // The thread's effective token: its impersonation token, else (as Windows duplicates it
    // for the check) the process token.
    t = winsim::CallerToken();
  } else {
    auto r = winsim::ResolveToken(token, TOKEN_QUERY);
    if (!r) return FALSE;
    t = r->token;
    if (t->type() != winsim::kTokenImpersonation) return Fail(ERROR_NO_IMPERSONATION_TOKEN);
    if (t->impersonation_level() < winsim::kSecurityIdentification) {
      return Fail(ERROR_BAD_IMPERSONATION_LEVEL);
    }
  }
  *is_member = t->HasEnabledSid(*wanted) ? TRUE : FALSE;
  return TRUE;
}

BOOL WINAPI DuplicateTokenEx(HANDLE existing, DWORD desired_access, LPSECURITY_ATTRIBUTES,
                             SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, PHANDLE token) {
  if (token == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (type != TokenPrimary && type != TokenImpersonation) return Fail(ERROR_INVALID_PARAMETER);
  if (level < SecurityAnonymous || level > SecurityDelegation) {
    return Fail(ERROR_BAD_IMPERSONATION_LEVEL);
  }
  auto r = winsim::ResolveToken(existing, TOKEN_DUPLICATE);
  if (!r) return FALSE;
  const winsim::Token& source = *r->token;
  if (source.type() == winsim::kTokenImpersonation) {
    // A duplicate cannot act further than its source, nor become a primary token from an
    // identification-level one.
    if (static_cast<DWORD>(level) > source.impersonation_level()) {
      return Fail(ERROR_BAD_IMPERSONATION_LEVEL);
    }
    if (type == TokenPrimary && source.impersonation_level() < winsim::kSecurityImpersonation) {
      return Fail(ERROR_BAD_IMPERSONATION_LEVEL);
    }
  }
  auto copy = source.Duplicate(type, level);
  *token = winsim::NewTokenHandle(copy, desired_access == 0 ? r->access : desired_access);
  return TRUE;
}

BOOL WINAPI DuplicateToken(HANDLE existing, SECURITY_IMPERSONATION_LEVEL level, PHANDLE token) {
  return DuplicateTokenEx(existing, TOKEN_IMPERSONATE | TOKEN_QUERY, nullptr, level,
                          TokenImpersonation, token);
}

BOOL WINAPI SetThreadToken(PHANDLE thread, HANDLE token) {
  if (thread != nullptr && *thread != winsim::kCurrentThread) return Fail(ERROR_INVALID_HANDLE);
  if (token == nullptr) {
    winsim::RevertThreadImpersonation();
    return TRUE;
  }
  auto r = winsim::ResolveToken(token, TOKEN_IMPERSONATE);
  if (!r) return FALSE;
  if (r->token->type() != winsim::kTokenImpersonation) return Fail(ERROR_BAD_TOKEN_TYPE);
  winsim::SetThreadImpersonation(r->token);
  return TRUE;
}

BOOL WINAPI ImpersonateSelf(SECURITY_IMPERSONATION_LEVEL level) {
  if (level < SecurityAnonymous || level > SecurityDelegation) {
    return Fail(ERROR_BAD_IMPERSONATION_LEVEL);
  }
  winsim::SetThreadImpersonation(
      winsim::ProcessToken()->Duplicate(winsim::kTokenImpersonation, level));
  return TRUE;
}

BOOL WINAPI RevertToSelf() {
  winsim::RevertThreadImpersonation();
  return TRUE;
}

BOOL WINAPI AdjustTokenPrivileges(HANDLE token, BOOL disable_all, PTOKEN_PRIVILEGES new_state,
                                  DWORD buffer_length, PTOKEN_PRIVILEGES previous_state,
                                  PDWORD return_length) {
  DWORD needed = TOKEN_ADJUST_PRIVILEGES | (previous_state != nullptr ? TOKEN_QUERY : 0);
  auto r = winsim::ResolveToken(token, needed);
  if (!r) return FALSE;
  const winsim::Token& t = *r->token;
  if (!disable_all && new_state == nullptr) return Fail(ERROR_INVALID_PARAMETER);

  // First what would change, so that a too small previous-state buffer changes nothing.
  struct Change {
    LUID luid;
    bool enable;
    DWORD before;
  };
  std::vector<Change> changes;
  bool all_assigned = true;
  auto held = t.privileges();
  auto find = [&](LUID luid) -> const winsim::TokenPrivilege* {
    for (const auto& p : held) {
      if (p.luid.LowPart == luid.LowPart && p.luid.HighPart == luid.HighPart) return &p;
    }
    return nullptr;
  };
  if (disable_all) {
    for (const auto& p : held) {
      if (p.attributes & SE_PRIVILEGE_ENABLED) changes.push_back({p.luid, false, p.attributes});
    }
  } else {
    const auto* entries = reinterpret_cast<const LUID_AND_ATTRIBUTES*>(
        reinterpret_cast<const uint8_t*>(new_state) + offsetof(TOKEN_PRIVILEGES, Privileges));
    for (DWORD i = 0; i < new_state->PrivilegeCount; ++i) {
      if (entries[i].Attributes & SE_PRIVILEGE_REMOVED) return Fail(ERROR_NOT_SUPPORTED);
      const auto* p = find(entries[i].Luid);
      if (p == nullptr) {
        all_assigned = false;
        continue;
      }
      bool enable = (entries[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
      bool is_enabled = (p->attributes & SE_PRIVILEGE_ENABLED) != 0;
      if (enable != is_enabled) changes.push_back({p->luid, enable, p->attributes});
    }
  }
  if (previous_state != nullptr) {
    size_t size =
        offsetof(TOKEN_PRIVILEGES, Privileges) + changes.size() * sizeof(LUID_AND_ATTRIBUTES);
    if (return_length != nullptr) *return_length = static_cast<DWORD>(size);
    if (buffer_length < size) return Fail(ERROR_INSUFFICIENT_BUFFER);
    previous_state->PrivilegeCount = static_cast<DWORD>(changes.size());
    auto* entries = reinterpret_cast<LUID_AND_ATTRIBUTES*>(
        reinterpret_cast<uint8_t*>(previous_state) + offsetof(TOKEN_PRIVILEGES, Privileges));
    for (size_t i = 0; i < changes.size(); ++i) {
      entries[i].Luid = changes[i].luid;
      entries[i].Attributes = changes[i].before;
    }
  }
  for (const auto& c : changes) t.SetPrivilegeEnabled(c.luid, c.enable, nullptr);
  // Success with ERROR_NOT_ALL_ASSIGNED when some privilege is not held: callers that care
  // must look at the last error.
  SetLastError(all_assigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  return TRUE;
}

BOOL WINAPI LookupPrivilegeValueW(LPCWSTR system_name, LPCWSTR name, PLUID luid) {
  if (name == nullptr || luid == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!winsim::IsLocalSystemName(system_name)) return Fail(RPC_S_SERVER_UNAVAILABLE);
  auto value = winsim::PrivilegeLuid(core::Utf16ZToUtf8(name));
  if (!value) return Fail(ERROR_NO_SUCH_PRIVILEGE);
  *luid = *value;
  return TRUE;
}

BOOL WINAPI LookupPrivilegeNameW(LPCWSTR system_name, PLUID luid, LPWSTR name, LPDWORD chars) {
  if (luid == nullptr || chars == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!winsim::IsLocalSystemName(system_name)) return Fail(RPC_S_SERVER_UNAVAILABLE);
  std::string text = winsim::PrivilegeName(*luid);
  if (text.empty()) return Fail(ERROR_NO_SUCH_PRIVILEGE);
  std::u16string wide = core::Utf8ToUtf16(text);
  if (name == nullptr || *chars < wide.size() + 1) {
    *chars = static_cast<DWORD>(wide.size() + 1);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(name, wide.data(), wide.size() * sizeof(WCHAR));
  name[wide.size()] = 0;
  *chars = static_cast<DWORD>(wide.size());
  return TRUE;
}

BOOL WINAPI ConvertSidToStringSidW(PSID sid, LPWSTR* string_sid) {
  if (string_sid == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  auto parsed = winsim::SidAt(sid);
  if (!parsed) return Fail(ERROR_INVALID_SID);
  *string_sid = winsim::AllocWide(parsed->ToString());
  if (*string_sid == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  return TRUE;
}

BOOL WINAPI ConvertStringSidToSidW(LPCWSTR string_sid, PSID* sid) {
  if (string_sid == nullptr || sid == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  auto parsed = winsim::Sid::ParseWithAliases(core::Utf16ZToUtf8(string_sid));
  if (!parsed.ok()) return Fail(ERROR_INVALID_SID);
  *sid = winsim::AllocBinarySid(*parsed);
  if (*sid == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  return TRUE;
}

BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0,
                                     DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5,
                                     DWORD sub6, DWORD sub7, PSID* sid) {
  if (authority == nullptr || sid == nullptr || count > 8) return Fail(ERROR_INVALID_PARAMETER);
  uint64_t value = 0;
  for (BYTE b : authority->Value) value = (value << 8) | b;
  const DWORD all[8] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
  winsim::Sid built(value, std::vector<uint32_t>(all, all + count));
  *sid = winsim::AllocBinarySid(built);
  if (*sid == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  return TRUE;
}

PVOID WINAPI FreeSid(PSID sid) {
  LocalFree(sid);
  return nullptr;
}

BOOL WINAPI EqualSid(PSID sid1, PSID sid2) {
  auto a = winsim::SidAt(sid1);
  auto b = winsim::SidAt(sid2);
  if (!a || !b) return Fail(ERROR_INVALID_SID);
  SetLastError(ERROR_SUCCESS);
  return *a == *b ? TRUE : FALSE;
}

DWORD WINAPI GetLengthSid(PSID sid) {
  if (sid == nullptr) return 0;
  return static_cast<DWORD>(winsim::Sid::BinaryLength(static_cast<const uint8_t*>(sid)));
}

BOOL WINAPI IsValidSid(PSID sid) { return winsim::SidAt(sid) ? TRUE : FALSE; }

BOOL WINAPI CopySid(DWORD destination_length, PSID destination, PSID source) {
  auto parsed = winsim::SidAt(source);
  if (!parsed) return Fail(ERROR_INVALID_SID);
  if (destination == nullptr || destination_length < parsed->binary_size()) {
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::vector<uint8_t> bytes = parsed->ToBinary();
  std::memcpy(destination, bytes.data(), bytes.size());
  return TRUE;
}

BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR string_descriptor,
                                                                 DWORD revision,
                                                                 PSECURITY_DESCRIPTOR* descriptor,
                                                                 PULONG size) {
  if (string_descriptor == nullptr || descriptor == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (revision != SDDL_REVISION_1) return Fail(ERROR_UNKNOWN_REVISION);
  auto sd = winsim::ParseSddl(core::Utf16ZToUtf8(string_descriptor));
  if (!sd.ok()) return Fail(sd.error().windows_code().value_or(ERROR_INVALID_PARAMETER));
  std::vector<uint8_t> bytes = winsim::ToSelfRelative(*sd);
  void* p = LocalAlloc(LMEM_FIXED, bytes.size());
  if (p == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  std::memcpy(p, bytes.data(), bytes.size());
  *descriptor = p;
  if (size != nullptr) *size = static_cast<ULONG>(bytes.size());
  return TRUE;
}

BOOL WINAPI ConvertSecurityDescriptorToStringSecurityDescriptorW(PSECURITY_DESCRIPTOR descriptor,
                                                                 DWORD revision,
                                                                 SECURITY_INFORMATION information,
                                                                 LPWSTR* string_descriptor,
                                                                 PULONG length) {
  if (descriptor == nullptr || string_descriptor == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (revision != SDDL_REVISION_1) return Fail(ERROR_UNKNOWN_REVISION);
  const auto* bytes = static_cast<const uint8_t*>(descriptor);
  size_t n = winsim::SelfRelativeLength(bytes);
  if (n == 0) return Fail(ERROR_INVALID_SECURITY_DESCR);
  auto sd = winsim::FromSelfRelative(bytes, n);
  if (!sd.ok()) return Fail(ERROR_INVALID_SECURITY_DESCR);
  if (!(information & OWNER_SECURITY_INFORMATION)) sd->owner.reset();
  if (!(information & GROUP_SECURITY_INFORMATION)) sd->group.reset();
  if (!(information & DACL_SECURITY_INFORMATION)) {
    sd->control = 0;
    sd->dacl.clear();
  }
  std::string text = winsim::ToSddl(*sd);
  *string_descriptor = winsim::AllocWide(text);
  if (*string_descriptor == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  if (length != nullptr) *length = static_cast<ULONG>(core::Utf8ToUtf16(text).size() + 1);
  return TRUE;
}

DWORD WINAPI GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR descriptor) {
  return static_cast<DWORD>(winsim::SelfRelativeLength(static_cast<const uint8_t*>(descriptor)));
}

BOOL WINAPI IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor) {
  const auto* bytes = static_cast<const uint8_t*>(descriptor);
  size_t n = winsim::SelfRelativeLength(bytes);
  if (n == 0 || !winsim::FromSelfRelative(bytes, n).ok()) {
    return Fail(ERROR_INVALID_SECURITY_DESCR);
  }
  return TRUE;
}

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  auto value = winsim::LookupEnvironment(core::Utf16ZToUtf8(name));
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  return winsim::CopyOut(core::Utf8ToUtf16(*value), buffer, size);
}

DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR src, LPWSTR dst, DWORD size) {
  if (src == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string expanded = winsim::ExpandEnvironment(core::Utf16ZToUtf8(src));
  std::u16string wide = core::Utf8ToUtf16(expanded);
  // The count always includes the terminating NUL.
  DWORD needed = static_cast<DWORD>(wide.size() + 1);
  if (dst != nullptr && size >= needed) {
    std::memcpy(dst, wide.data(), wide.size() * sizeof(WCHAR));
    dst[wide.size()] = 0;
  }
  return needed;
}

}  // extern "C"
