// Local users and groups through netapi32.
#include <string.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/format.h"
#include "core/utf.h"
#include "platform/osapi/osapi.h"
#include "platform/unicode/unicode.h"
#include "platform/winapi/binding.h"
#include "platform/winapi/winapi.h"

namespace osapi {
namespace {

constexpr DWORD kUserPrivUser = 1;
constexpr DWORD kUserPrivAdmin = 2;
constexpr DWORD kCreateFlags = 0x10201;  // script, normal account, password never expires
constexpr uint32_t kPasswdCantChange = 0x40;
constexpr DWORD kMaxPreferredLength = 0xFFFFFFFF;
constexpr size_t kMaxNameUnits = 4096;

winapi::LazyDll modnetapi32("netapi32.dll");
winapi::LazyProc procNetUserAdd(modnetapi32, "NetUserAdd");
winapi::LazyProc procNetUserGetInfo(modnetapi32, "NetUserGetInfo");
winapi::LazyProc procNetUserSetInfo(modnetapi32, "NetUserSetInfo");
winapi::LazyProc procNetLocalGroupAdd(modnetapi32, "NetLocalGroupAdd");
winapi::LazyProc procNetLocalGroupAddMembers(modnetapi32, "NetLocalGroupAddMembers");
winapi::LazyProc procNetLocalGroupDelMembers(modnetapi32, "NetLocalGroupDelMembers");
winapi::LazyProc procNetLocalGroupGetInfo(modnetapi32, "NetLocalGroupGetInfo");
winapi::LazyProc procNetApiBufferFree(modnetapi32, "NetApiBufferFree");
winapi::LazyProc procNetUserGetLocalGroups(modnetapi32, "NetUserGetLocalGroups");

using NetUserAddFn = NET_API_STATUS(WINAPI*)(LPCWSTR, DWORD, LPBYTE, LPDWORD);
using NetUserGetInfoFn = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, LPBYTE*);
using NetUserSetInfoFn = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, LPBYTE, LPDWORD);
using NetLocalGroupAddFn = NET_API_STATUS(WINAPI*)(LPCWSTR, DWORD, LPBYTE, LPDWORD);
using NetLocalGroupMembersFn = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, LPBYTE, DWORD);
using NetLocalGroupGetInfoFn = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, LPBYTE*);
using NetApiBufferFreeFn = NET_API_STATUS(WINAPI*)(LPVOID);
using NetUserGetLocalGroupsFn = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, DWORD, LPBYTE*,
                                                        DWORD, LPDWORD, LPDWORD);

// A result buffer of netapi32, released on every way out whatever the call returned.
class NetBuffer {
 public:
  NetBuffer() = default;
  NetBuffer(const NetBuffer&) = delete;
  NetBuffer& operator=(const NetBuffer&) = delete;
  ~NetBuffer() {
    auto fn = procNetApiBufferFree.As<NetApiBufferFreeFn>();
    if (fn.ok()) (*fn)(buffer_);
  }
  LPBYTE* out() { return &buffer_; }
  LPBYTE get() const { return buffer_; }

 private:
  LPBYTE buffer_ = nullptr;
};

// A status that failed: its text is the system's message for the status itself (Net* calls
// leave the thread's last error alone).
std::string StatusText(uint32_t status) { return winapi::SystemError(status).text(); }

core::Error Failure(uint32_t status, std::string text) {
  return core::Error::Windows(status, std::move(text));
}

// A zero-terminated UTF-16 copy, refused when the text holds a NUL.
core::Result<WString> Encode(std::string_view text, std::string message) {
  auto wide = core::Utf8ToUtf16Z(text);
  if (!wide.ok()) return core::Error(std::move(message));
  return std::move(wide).value();
}
core::Result<WString> EncodeUser(std::string_view username) {
  return Encode(username, core::Format("Unable to encode username '%s' to UTF16", username));
}

// Wipes a password's UTF-16 copy when it goes.
struct Wiped {
  WString text;
  ~Wiped() { SecureZeroMemory(text.data(), text.size() * sizeof(WCHAR)); }
};

LPWSTR Mutable(WString& s) { return s.data(); }

// "<host>\<user>"; a host name that cannot be read leaves the host part empty.
core::Result<WString> MemberName(std::string_view username) {
  WCHAR host[256];
  DWORD size = 256;
  WString name;
  if (GetComputerNameExW(ComputerNamePhysicalDnsHostname, host, &size)) name.assign(host, size);
  ASSIGN_OR_RETURN(WString user, EncodeUser(username));
  return name + WSTR("\\") + user;
}

core::Status ChangeMembership(bool add, std::string_view username, std::string_view groupname) {
  ASSIGN_OR_RETURN(auto fn, (add ? procNetLocalGroupAddMembers : procNetLocalGroupDelMembers)
                                .As<NetLocalGroupMembersFn>());
  ASSIGN_OR_RETURN(WString member, MemberName(username));
  ASSIGN_OR_RETURN(WString group,
                   Encode(groupname, core::Format(add ? "Unable to encode group '%s' to UTF16"
                                                      : "Unable to encode groupname '%s' to UTF16",
                                                  groupname)));
  localGroupMembersInfo3 info{Mutable(member)};
  NET_API_STATUS status = fn(nullptr, group.c_str(), 3, reinterpret_cast<LPBYTE>(&info), 1);
  if (status == 0) return core::Ok();
  if (add) {
    return Failure(status, core::Format("Unable to add user '%s' to group '%s': Return Code => %d",
                                        username, groupname, status));
  }
  return Failure(status,
                 core::Format("Unable to remove user '%s' from group '%s': Return Code => %d",
                              username, groupname, status));
}

}  // namespace

std::string UTF16toString(const WCHAR* units) {
  size_t n = 0;
  while (n < kMaxNameUnits && units[n] != 0) ++n;
  return core::Utf16ToUtf8(WStringView(units, n));
}

core::Status UserAdd(std::string_view username, std::string_view fullname,
                     std::string_view password) {
  ASSIGN_OR_RETURN(auto fn, procNetUserAdd.As<NetUserAddFn>());
  ASSIGN_OR_RETURN(WString name, EncodeUser(username));
  Wiped pw;
  ASSIGN_OR_RETURN(pw.text, Encode(password, "Unable to encode password to UTF16"));
  userInfo1 info{};
  info.usri1_name = Mutable(name);
  info.usri1_password = Mutable(pw.text);
  info.usri1_priv = kUserPrivUser;
  info.usri1_flags = kCreateFlags;
  DWORD parm_err = 0;
  NET_API_STATUS status = fn(nullptr, 1, reinterpret_cast<LPBYTE>(&info), &parm_err);
  if (status != 0) {
    return Failure(status,
                   core::Format("Unable to add user %s: %d %d", username, status, parm_err));
  }
  RETURN_IF_ERROR(userUpdateFullname(username, fullname));
  (void)AddGroupMembership(username, "Remote Desktop Users");
  return AddGroupMembership(username, "Users");
}

core::Status ChangePassword(std::string_view username, std::string_view password) {
  ASSIGN_OR_RETURN(auto fn, procNetUserSetInfo.As<NetUserSetInfoFn>());
  ASSIGN_OR_RETURN(WString name, EncodeUser(username));
  Wiped pw;
  ASSIGN_OR_RETURN(pw.text, Encode(password, "Unable to encode password to UTF16"));
  userInfo1003 info{Mutable(pw.text)};
  DWORD parm_err = 0;
  NET_API_STATUS status =
      fn(nullptr, name.c_str(), 1003, reinterpret_cast<LPBYTE>(&info), &parm_err);
  if (status == 0) return core::Ok();
  return Failure(status,
                 core::Format("Unable to change password for user '%s': Return Code => %d Error "
                              "Code => %d",
                              username, status, parm_err));
}

core::Status AddGroupMembership(std::string_view username, std::string_view groupname) {
  return ChangeMembership(true, username, groupname);
}

core::Status RemoveGroupMembership(std::string_view username, std::string_view groupname) {
  return ChangeMembership(false, username, groupname);
}

core::Result<std::vector<std::string>> GetUserLocalGroups(std::string_view username) {
  ASSIGN_OR_RETURN(auto fn, procNetUserGetLocalGroups.As<NetUserGetLocalGroupsFn>());
  ASSIGN_OR_RETURN(WString member, MemberName(username));
  NetBuffer buffer;
  DWORD read = 0, total = 0;
  NET_API_STATUS status =
      fn(nullptr, member.c_str(), 0, 0, buffer.out(), kMaxPreferredLength, &read, &total);
  if (status != 0) {
    return Failure(status, core::Format("Unable to get groups for user %s: %d", username, status));
  }
  if (buffer.get() == nullptr) {
    return core::Errorf("Null ptr retruned from NetUserGetLocalGroups API for %s", username);
  }
  std::vector<std::string> groups;
  const auto* records = reinterpret_cast<const LOCALGROUP_USERS_INFO_0*>(buffer.get());
  for (DWORD i = 0; i < read; ++i) {
    if (records[i].lgrui0_name != nullptr) groups.push_back(UTF16toString(records[i].lgrui0_name));
  }
  return groups;
}

core::Status TogglerUserPasswordCantChange(std::string_view username, bool disabled) {
  return disabled ? userAddFlags(username, kPasswdCantChange)
                  : userDelFlags(username, kPasswdCantChange);
}

core::Result<bool> UserExists(std::string_view username) {
  ASSIGN_OR_RETURN(auto fn, procNetUserGetInfo.As<NetUserGetInfoFn>());
  ASSIGN_OR_RETURN(WString name, EncodeUser(username));
  NetBuffer buffer;
  NET_API_STATUS status = fn(nullptr, name.c_str(), 1, buffer.out());
  if (status == 0) return true;
  if (status == NERR_UserNotFound) return false;
  return Failure(status,
                 core::Format("NetUserGetInfo failed: %d => %s", status, StatusText(status)));
}

core::Result<bool> GroupExists(std::string_view groupname) {
  ASSIGN_OR_RETURN(auto fn, procNetLocalGroupGetInfo.As<NetLocalGroupGetInfoFn>());
  ASSIGN_OR_RETURN(
      WString group,
      Encode(groupname, core::Format("Unable to encode groupname '%s' to UTF16", groupname)));
  NetBuffer buffer;
  NET_API_STATUS status = fn(nullptr, group.c_str(), 1, buffer.out());
  if (status == 0) return true;
  // Windows answers a missing local group with either code.
  if (status == NERR_GroupNotFound || status == ERROR_NO_SUCH_ALIAS) return false;
  return Failure(status,
                 core::Format("NetLocalGroupGetInfo failed: %d => %s", status, StatusText(status)));
}

core::Status GroupAdd(std::string_view groupname, std::string_view comment) {
  ASSIGN_OR_RETURN(auto fn, procNetLocalGroupAdd.As<NetLocalGroupAddFn>());
  ASSIGN_OR_RETURN(
      WString group,
      Encode(groupname, core::Format("Unable to encode groupname '%s' to UTF16", groupname)));
  ASSIGN_OR_RETURN(
      WString text,
      Encode(comment, core::Format("Unable to encode comment '%s' to UTF16", comment)));
  localGroupInfo1 info{Mutable(group), Mutable(text)};
  DWORD parm_err = 0;
  NET_API_STATUS status = fn(nullptr, 1, reinterpret_cast<LPBYTE>(&info), &parm_err);
  if (status == 0) return core::Ok();
  return Failure(status,
                 core::Format("Unable to create group %s: %d %d", groupname, status, parm_err));
}

core::Result<bool> IsLocalUserAdmin(std::string_view username) {
  ASSIGN_OR_RETURN(auto fn, procNetUserGetInfo.As<NetUserGetInfoFn>());
  ASSIGN_OR_RETURN(WString name, Encode(username, "Unable to encode username to UTF16"));
  NetBuffer buffer;
  NET_API_STATUS status = fn(nullptr, name.c_str(), 1, buffer.out());
  if (buffer.get() == nullptr) {
    return Failure(status == 0 ? ERROR_GEN_FAILURE : status, "Unable to get data structure.");
  }
  return reinterpret_cast<const userInfo1*>(buffer.get())->usri1_priv == kUserPrivAdmin;
}

bool IsSameUsername(std::string_view usrname1, std::string_view usrname2) {
  return unicode::EqualFold(usrname1, usrname2);
}

core::Result<std::string> GenerateRandomPasswordFrom(const rng::ByteSource& source, int length) {
  if (length < 1) return core::Error("a password needs at least one character");
  const size_t n = static_cast<size_t>(length);
  constexpr unsigned kBound = 256 - 256 % kPasswordAlphabet.size();  // 176
  std::string result;
  result.reserve(n);
  std::vector<uint8_t> random(n + n / 4);
  while (true) {
    RETURN_IF_ERROR(source(random.data(), random.size()));
    for (uint8_t b : random) {
      if (b >= kBound) continue;
      result.push_back(kPasswordAlphabet[b % kPasswordAlphabet.size()]);
      if (result.size() == n) {
        SecureZeroMemory(random.data(), random.size());
        return result;
      }
    }
  }
}

std::string GenerateRandomPassword(int length) {
  if (length < 1) return "";  // nothing asked for; every caller asks for a length
  auto password = GenerateRandomPasswordFrom(rng::SecureRandomBytes, length);
  if (!password.ok()) {
    // Callers expect a password and have no way to take an error: no password is better
    // than a weak one.
    std::fprintf(stderr, "secure random source failed: %s\n", password.error().text().c_str());
    std::abort();
  }
  return std::move(password).value();
}

core::Result<uint32_t> userGetFlags(std::string_view username) {
  ASSIGN_OR_RETURN(auto fn, procNetUserGetInfo.As<NetUserGetInfoFn>());
  ASSIGN_OR_RETURN(WString name, EncodeUser(username));
  NetBuffer buffer;
  NET_API_STATUS status = fn(nullptr, name.c_str(), 1, buffer.out());
  if (buffer.get() == nullptr) {
    return Failure(status, core::Format("NetUserGetInfo failed: %s", StatusText(status)));
  }
  return reinterpret_cast<const userInfo1*>(buffer.get())->usri1_flags;
}

core::Status userSetFlags(std::string_view username, uint32_t flags) {
  ASSIGN_OR_RETURN(auto fn, procNetUserSetInfo.As<NetUserSetInfoFn>());
  ASSIGN_OR_RETURN(WString name, EncodeUser(username));
  userInfo1008 info{flags};
  DWORD parm_err = 0;
  NET_API_STATUS status =
      fn(nullptr, name.c_str(), 1008, reinterpret_cast<LPBYTE>(&info), &parm_err);
  if (status == 0) return core::Ok();
  return Failure(status,
                 core::Format("Unable to set flags %d on user '%s': Return Code => %d Error Code "
                              "=> %d",
                              flags, username, status, parm_err));
}

core::Status userAddFlags(std::string_view username, uint32_t flags) {
  ASSIGN_OR_RETURN(uint32_t current, userGetFlags(username));
  return userSetFlags(username, current | flags);
}

core::Status userDelFlags(std::string_view username, uint32_t flags) {
  ASSIGN_OR_RETURN(uint32_t current, userGetFlags(username));
  return userSetFlags(username, current & ~flags);
}

core::Status userUpdateFullname(std::string_view username, std::string_view fullname) {
  ASSIGN_OR_RETURN(auto fn, procNetUserSetInfo.As<NetUserSetInfoFn>());
  ASSIGN_OR_RETURN(WString name, EncodeUser(username));
  ASSIGN_OR_RETURN(
      WString full,
      Encode(fullname, core::Format("Unable to encode full name '%s' to UTF16", fullname)));
  userInfo1011 info{Mutable(full)};
  DWORD parm_err = 0;
  NET_API_STATUS status =
      fn(nullptr, name.c_str(), 1011, reinterpret_cast<LPBYTE>(&info), &parm_err);
  if (status == 0) return core::Ok();
  return Failure(status,
                 core::Format("Unable to set full name '%s' on user '%s': Return Code => %d Error "
                              "=> %d",
                              fullname, username, status, parm_err));
}

}  // namespace osapi
