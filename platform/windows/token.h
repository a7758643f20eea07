// The calling thread's token, a token's user and whether a token is an administrator's.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/win32.h"
#include "platform/winapi/winapi.h"

namespace windows {

// A token handle owned by its holder and closed when it goes; empty means no token.
class TokenHandle {
 public:
  TokenHandle() = default;
  explicit TokenHandle(HANDLE handle) : handle_(handle) {}
  TokenHandle(TokenHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  TokenHandle& operator=(TokenHandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~TokenHandle() { Close(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  HANDLE release() { return std::exchange(handle_, nullptr); }

 private:
  void Close() {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
  }
  HANDLE handle_ = nullptr;
};

// The thread's token when it impersonates; otherwise none when `thread_only`, else the
// process's token.
core::Result<TokenHandle> GetCurrentToken(bool thread_only);
// The token's user SID as text.
core::Result<std::string> GetSidFromToken(HANDLE token);
// Membership of the local Administrators group as the system's check answers it: a group held
// only for denial does not count.
core::Result<bool> IsAdminsFromToken(HANDLE token);
// Whether this process runs as the local system account (its token's user is S-1-5-18).
core::Result<bool> IsLocalSystem();

// Helpers of the three above.
core::Result<TokenHandle> getCurrentThreadToken(winapi::TokenAccessLevels access);
core::Result<TokenHandle> getCurrentProcessToken(winapi::OpenProcessTokenFlag access);
core::Result<bool> isTokenImpersonated(HANDLE token);
core::Result<std::vector<uint8_t>> getTokenInfo(HANDLE token,
                                                winapi::TokenInformationClass info_class);
// A binary SID; `sub_authorities` null is refused, empty is allowed.
core::Result<std::vector<uint8_t>> getSidBinary(winapi::AuthorityIdentifier authority,
                                                const std::vector<uintptr_t>* sub_authorities);

}  // namespace windows
