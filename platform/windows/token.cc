#include "platform/windows/token.h"

#include <cstring>

namespace windows {
namespace {

constexpr uint32_t kTokenPrimaryValue = 1;
constexpr uint32_t kSecurityAnonymousValue = 0;
constexpr size_t kMaxSubAuthorities = 15;
constexpr uint64_t kMaxAuthority = 0xffffffffffffull;

uint32_t ReadUint32(const std::vector<uint8_t>& info) {
  uint32_t v = 0;
  std::memcpy(&v, info.data(), std::min(info.size(), sizeof(v)));
  return v;
}

}  // namespace

core::Result<TokenHandle> getCurrentThreadToken(winapi::TokenAccessLevels access) {
  ASSIGN_OR_RETURN(HANDLE thread, winapi::GetCurrentThread());
  auto as_self = winapi::OpenThreadToken(thread, access, true);
  if (as_self.ok()) return TokenHandle(*as_self);
  ASSIGN_OR_RETURN(HANDLE token, winapi::OpenThreadToken(thread, access, false));
  return TokenHandle(token);
}

core::Result<TokenHandle> getCurrentProcessToken(winapi::OpenProcessTokenFlag access) {
  ASSIGN_OR_RETURN(HANDLE token, winapi::OpenProcessToken(GetCurrentProcess(), access));
  return TokenHandle(token);
}

core::Result<TokenHandle> GetCurrentToken(bool thread_only) {
  auto thread_token = getCurrentThreadToken(winapi::kMaximumAllowed);
  if (thread_token.ok()) return std::move(thread_token).value();
  if (thread_token.error().windows_code() != static_cast<uint32_t>(ERROR_NO_TOKEN)) {
    return thread_token.error();
  }
  if (thread_only) return TokenHandle();
  return getCurrentProcessToken(winapi::kMaximumAllowed);
}

core::Result<std::vector<uint8_t>> getTokenInfo(HANDLE token,
                                                winapi::TokenInformationClass info_class) {
  auto info = static_cast<TOKEN_INFORMATION_CLASS>(info_class);
  DWORD size = 0;
  SetLastError(0);
  GetTokenInformation(token, info, nullptr, 0, &size);
  DWORD query_error = GetLastError();
  if (size == 0) {
    // Nothing to make a buffer of: the size query's own failure says why.
    RETURN_IF_ERROR(winapi::RuleZ(true, query_error));
  }
  std::vector<uint8_t> buffer(size);
  SetLastError(0);
  BOOL ok = GetTokenInformation(token, info, buffer.data(), size, &size);
  DWORD last = GetLastError();
  RETURN_IF_ERROR(winapi::RuleZ(ok == FALSE, last));
  buffer.resize(std::min<size_t>(size, buffer.size()));
  return buffer;
}

core::Result<std::string> GetSidFromToken(HANDLE token) {
  ASSIGN_OR_RETURN(auto info, getTokenInfo(token, winapi::kTokenUser));
  if (info.size() < sizeof(void*)) return winapi::ErrInvalidArgument;
  // The record begins with the address of the user's SID, which lies inside the buffer.
  void* sid = nullptr;
  std::memcpy(&sid, info.data(), sizeof(sid));
  return winapi::ConvertSidToStringSid(sid);
}

core::Result<bool> isTokenImpersonated(HANDLE token) {
  ASSIGN_OR_RETURN(auto type, getTokenInfo(token, winapi::kTokenTypeClass));
  if (ReadUint32(type) == kTokenPrimaryValue) return false;
  ASSIGN_OR_RETURN(auto level, getTokenInfo(token, winapi::kTokenImpersonationLevel));
  return ReadUint32(level) != kSecurityAnonymousValue;
}

core::Result<bool> IsAdminsFromToken(HANDLE token) {
  const std::vector<uintptr_t> admins = {32, 544};
  ASSIGN_OR_RETURN(auto sid, getSidBinary(5, &admins));
  ASSIGN_OR_RETURN(bool impersonated, isTokenImpersonated(token));
  TokenHandle duplicate;
  HANDLE check = token;
  if (!impersonated) {
    // The membership check takes an impersonation token.
    ASSIGN_OR_RETURN(HANDLE dup, winapi::DuplicateTokenEx(token, winapi::kTokenQuery,
                                                          winapi::kSecurityImpersonation,
                                                          winapi::kTokenImpersonation));
    duplicate = TokenHandle(dup);
    check = dup;
  }
  return winapi::CheckTokenMembership(check, sid.data());
}

core::Result<bool> IsLocalSystem() {
  ASSIGN_OR_RETURN(TokenHandle token, getCurrentProcessToken(winapi::kTokenQuery));
  // Not ASSIGN_OR_RETURN into a string: g++ 12's optimiser then reports the compared string as
  // maybe uninitialised and stops release builds.
  core::Result<std::string> sid = GetSidFromToken(token.get());
  if (!sid.ok()) return sid.error();
  return *sid == "S-1-5-18";
}

core::Result<std::vector<uint8_t>> getSidBinary(winapi::AuthorityIdentifier authority,
                                                const std::vector<uintptr_t>* sub_authorities) {
  if (sub_authorities == nullptr) return core::Error("Argument null for subAuthoritites");
  if (sub_authorities->size() > kMaxSubAuthorities) {
    return core::Error("subAuthoritites length reach maximun");
  }
  if (static_cast<uint64_t>(authority) > kMaxAuthority) {
    return core::Error("identityAuthority is out of range");
  }
  std::vector<uint8_t> sid(8 + 4 * sub_authorities->size());
  sid[0] = 1;
  sid[1] = static_cast<uint8_t>(sub_authorities->size());
  for (int i = 0; i < 6; ++i) {
    sid[2 + i] = static_cast<uint8_t>(static_cast<uint64_t>(authority) >> (8 * (5 - i)));
  }
  for (size_t i = 0; i < sub_authorities->size(); ++i) {
    uint32_t v = static_cast<uint32_t>((*sub_authorities)[i]);
    for (int b = 0; b < 4; ++b) sid[8 + 4 * i + b] = static_cast<uint8_t>(v >> (8 * b));
  }
  return sid;
}

}  // namespace windows
