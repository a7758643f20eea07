// Typed wrappers over the Windows procedures of the binding table (binding.h). Each wrapper
// converts its arguments, clears the thread's last error, makes the call, reads the result and
// the last error at once on the same thread, and turns the outcome into a result or an error
// by one of three rules:
//   Z  the call returned zero (false, a null handle or address): the system error of the last
//      error, or ErrInvalidArgument when the last error is 0;
//   S  the call returned a status: any status but 0 is the system error of that status;
//   L  the last error is not 0: its system error, whatever the call returned.
// A procedure missing from its library fails every call with the system error 127 (126 when
// the library itself is missing). Wrappers keep no state and never log.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "platform/win32.h"

namespace winapi {

using HKEYRootType = intptr_t;
using OpenProcessTokenFlag = uint32_t;
using TokenAccessLevels = uint32_t;
using TokenImpersonationLevel = uint32_t;
using TokenType = uint32_t;
using TokenInformationClass = uint32_t;
using AdjustTokenPrivilegeState = uint32_t;
using AuthorityIdentifier = uintptr_t;
using CertStoreType = intptr_t;
using CertEncodingFlag = uint32_t;
using CertOpenFlag = uint32_t;
using CertControlStoreFlag = intptr_t;

inline constexpr HKEYRootType kHKEYClassesRoot = 0x80000000;
inline constexpr HKEYRootType kHKEYLocalMachine = 0x80000002;
inline constexpr HKEYRootType kHKEYUsers = 0x80000003;

inline constexpr TokenAccessLevels kTokenDuplicate = 0x0002;
inline constexpr TokenAccessLevels kTokenImpersonate = 0x0004;
inline constexpr TokenAccessLevels kTokenQuery = 0x0008;
inline constexpr TokenAccessLevels kTokenAdjustPrivileges = 0x0020;
inline constexpr TokenAccessLevels kMaximumAllowed = 0x02000000;

inline constexpr TokenImpersonationLevel kSecurityAnonymous = 0;
inline constexpr TokenImpersonationLevel kSecurityIdentification = 1;
inline constexpr TokenImpersonationLevel kSecurityImpersonation = 2;
inline constexpr TokenImpersonationLevel kSecurityDelegation = 3;

inline constexpr TokenType kTokenPrimary = 1;
inline constexpr TokenType kTokenImpersonation = 2;

inline constexpr TokenInformationClass kTokenUser = 1;
inline constexpr TokenInformationClass kTokenTypeClass = 8;
inline constexpr TokenInformationClass kTokenImpersonationLevel = 9;

inline constexpr AdjustTokenPrivilegeState kPrivilegeDisabled = 0;
inline constexpr AdjustTokenPrivilegeState kPrivilegeEnabled = 2;

inline constexpr CertControlStoreFlag kCertStoreCtrlAutoResync = 4;

// Laid out as Windows defines it, with room for one privilege.
struct TOKEN_PRIVILEGES {
  uint32_t PrivilegeCount;
  LUID Luid;
  int32_t Attributes;
};

// A call that reports failure without an error code.
extern const core::Error ErrInvalidArgument;  // "invalid argument"

// The error of a Windows code: its text is the system's message for the code.
core::Error SystemError(uint32_t code);

// The three failure rules, for a call's outcome.
core::Status RuleZ(bool returned_zero, uint32_t last_error);
core::Status RuleS(uint32_t status);
core::Status RuleL(uint32_t last_error);

// Direct imports (not through the table).
core::Result<HANDLE> OpenProcessToken(HANDLE process, OpenProcessTokenFlag access);
core::Result<HANDLE> CertOpenStore(CertStoreType provider, CertEncodingFlag encoding,
                                   CertOpenFlag flags, std::string_view parameter);

// advapi32.dll. An empty system name means the local computer.
core::Result<LUID> LookupPrivilegeValue(std::string_view system_name, std::string_view name);
// Returns no error when the call succeeds without assigning the privilege (last error 1300).
core::Status AdjustTokenPrivileges(HANDLE token, bool disable_all, LUID luid,
                                   AdjustTokenPrivilegeState state);
core::Status RegLoadKey(HKEYRootType root, std::string_view name, std::string_view file);
core::Status RegUnLoadKey(HKEYRootType root, std::string_view name);
core::Status RegCreateKeyEx(HKEY parent, const WCHAR* sub_key, uint32_t reserved, WCHAR* key_class,
                            uint32_t options, uint32_t desired, SECURITY_ATTRIBUTES* security,
                            HKEY* result, uint32_t* disposition);
core::Status ImpersonateNamedPipeClient(HANDLE pipe);
core::Status RevertToSelf();
core::Result<HANDLE> OpenThreadToken(HANDLE thread, TokenAccessLevels access, bool open_as_self);
core::Result<HANDLE> DuplicateTokenEx(HANDLE token, TokenAccessLevels access,
                                      TokenImpersonationLevel level, TokenType type);
core::Result<std::string> ConvertSidToStringSid(const void* sid);
core::Result<bool> CheckTokenMembership(HANDLE token, const void* sid);

// crypt32.dll. A certificate context is the system's CERT_CONTEXT, passed through untouched.
core::Status CertControlStore(HANDLE store, CertControlStoreFlag action);
core::Result<const void*> CertDuplicateCertificateContext(const void* context);
core::Status CertDeleteCertificateFromStore(const void* context);
// The SHA-1 hash of the context's encoded certificate; `hash` holds the 20 bytes the call
// left, also when it fails.
core::Status CryptHashCertificate(const void* context, std::array<uint8_t, 20>* hash);

// kernel32.dll
core::Result<HANDLE> GetProcessHeap();
core::Result<void*> HeapAlloc(HANDLE heap, uint32_t flags, size_t size);
core::Result<bool> HeapFree(HANDLE heap, uint32_t flags, void* block);
void* LocalAlloc(uint32_t flags, uint32_t length);  // null when none could be had
void LocalFree(void* block);
// `count` receives the byte count the call returned, also beside an error.
core::Status GetSystemFirmwareTable(int32_t provider, int32_t table_id, void* buffer, size_t size,
                                    size_t* count);
// The system's message for the low 32 bits of `code`, without line breaks at either end.
core::Result<std::string> GetErrorMessage(uint64_t code);
core::Result<uint32_t> GetNamedPipeClientProcessId(HANDLE pipe);
core::Result<HANDLE> GetCurrentThread();
core::Result<HANDLE> CreateFile(std::string_view name, uint32_t access, uint32_t share_mode,
                                SECURITY_ATTRIBUTES* security, uint32_t disposition,
                                uint32_t flags_and_attributes, HANDLE template_file);
struct NamedPipeInfo {
  uint32_t flags = 0;
  uint32_t out_buffer_size = 0;
  uint32_t in_buffer_size = 0;
  uint32_t max_instances = 0;
};
core::Result<NamedPipeInfo> GetNamedPipeInfo(HANDLE pipe);

// psapi.dll: the module's full path (none: the main program), read into 1024 units.
core::Result<std::string> GetModuleFileNameEx(HANDLE process, HMODULE module);

// Readers of zero-terminated buffers the system filled: the text up to the first zero and
// how many bytes / units it had. Bytes are taken as they are; units are decoded from UTF-16.
std::pair<std::string, size_t> GetFromAnsiFormat(const char* bytes);
std::pair<std::string, size_t> GetFromUtf16Format(const WCHAR* units);

}  // namespace winapi
