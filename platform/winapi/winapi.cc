#include "platform/winapi/winapi.h"

#include <cstring>

#include "core/format.h"
#include "core/utf.h"
#include "platform/winapi/binding.h"

namespace winapi {
namespace {

// Signatures of the bound procedures, as the system declares them (enumerations as their
// 32-bit values).
using LookupPrivilegeValueWFn = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, LUID*);
using AdjustTokenPrivilegesFn = BOOL(WINAPI*)(HANDLE, BOOL, void*, DWORD, void*, DWORD*);
using RegLoadKeyWFn = LONG(WINAPI*)(HKEY, LPCWSTR, LPCWSTR);
using RegUnLoadKeyWFn = LONG(WINAPI*)(HKEY, LPCWSTR);
using RegCreateKeyExWFn = LONG(WINAPI*)(HKEY, LPCWSTR, DWORD, LPWSTR, DWORD, REGSAM,
                                        SECURITY_ATTRIBUTES*, HKEY*, DWORD*);
using HandleBoolFn = BOOL(WINAPI*)(HANDLE);
using VoidBoolFn = BOOL(WINAPI*)();
using OpenThreadTokenFn = BOOL(WINAPI*)(HANDLE, DWORD, BOOL, HANDLE*);
using DuplicateTokenExFn = BOOL(WINAPI*)(HANDLE, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD,
                                         HANDLE*);
using ConvertSidToStringSidWFn = BOOL(WINAPI*)(PSID, LPWSTR*);
using CheckTokenMembershipFn = BOOL(WINAPI*)(HANDLE, PSID, BOOL*);
using CertOpenStoreFn = HANDLE(WINAPI*)(LPCSTR, DWORD, uintptr_t, DWORD, const void*);
using CertControlStoreFn = BOOL(WINAPI*)(HANDLE, DWORD, DWORD, const void*);
using CertDuplicateCertificateContextFn = const void*(WINAPI*)(const void*);
using CertDeleteCertificateFromStoreFn = BOOL(WINAPI*)(const void*);
using CryptHashCertificateFn = BOOL(WINAPI*)(uintptr_t, DWORD, DWORD, const BYTE*, DWORD, BYTE*,
                                             DWORD*);
using GetProcessHeapFn = HANDLE(WINAPI*)();
using HeapAllocFn = LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T);
using HeapFreeFn = BOOL(WINAPI*)(HANDLE, DWORD, LPVOID);
using LocalAllocFn = HLOCAL(WINAPI*)(UINT, SIZE_T);
using LocalFreeFn = HLOCAL(WINAPI*)(HLOCAL);
using GetSystemFirmwareTableFn = UINT(WINAPI*)(DWORD, DWORD, PVOID, DWORD);
using FormatMessageWFn = DWORD(WINAPI*)(DWORD, LPCVOID, DWORD, DWORD, LPWSTR, DWORD, void*);
using GetNamedPipeClientProcessIdFn = BOOL(WINAPI*)(HANDLE, ULONG*);
using GetCurrentThreadFn = HANDLE(WINAPI*)();
using CreateFileWFn = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD,
                                      HANDLE);
using GetNamedPipeInfoFn = BOOL(WINAPI*)(HANDLE, DWORD*, DWORD*, DWORD*, DWORD*);
using GetModuleFileNameExWFn = DWORD(WINAPI*)(HANDLE, HMODULE, LPWSTR, DWORD);

// The head of the system's CERT_CONTEXT, as far as the hash needs it.
struct CertContextHead {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
};

constexpr DWORD kFormatMessageFlags =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
constexpr DWORD kUserDefaultLanguage = 0x400;
constexpr DWORD kModuleNameUnits = 1024;

// The zero-terminated UTF-16 copy handed to the system; a text with a zero inside cannot be
// passed whole, so it is refused instead of being cut short.
core::Result<WString> Wide(std::string_view text) {
  auto wide = core::Utf8ToUtf16Z(text);
  if (!wide.ok()) return ErrInvalidArgument;
  return std::move(wide).value();
}

// Predefined roots are sign-extended 32-bit values in a handle, as the system defines them.
HKEY RootKey(HKEYRootType root) {
  return reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(root)));
}

std::string TrimLineBreaks(std::string s) {
  size_t begin = s.find_first_not_of("\r\n");
  if (begin == std::string::npos) return "";
  size_t end = s.find_last_not_of("\r\n");
  return s.substr(begin, end - begin + 1);
}

}  // namespace

const core::Error ErrInvalidArgument = core::Error::Sentinel("invalid argument");

core::Error SystemError(uint32_t code) {
  // Straight to the system, not through the table: the table's own lookup failures are
  // system errors too.
  LPWSTR buffer = nullptr;
  DWORD n = ::FormatMessageW(kFormatMessageFlags, nullptr, code, kUserDefaultLanguage,
                             reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string text;
  if (n != 0 && buffer != nullptr) text = TrimLineBreaks(core::Utf16BufferToUtf8(buffer, n));
  if (buffer != nullptr) ::LocalFree(buffer);
  if (text.empty()) text = core::Format("Windows error %d", code);
  return core::Error::Windows(code, text);
}

core::Status RuleZ(bool returned_zero, uint32_t last_error) {
  if (!returned_zero) return core::Ok();
  if (last_error == 0) return ErrInvalidArgument;
  return SystemError(last_error);
}

core::Status RuleS(uint32_t status) {
  if (status == 0) return core::Ok();
  return SystemError(status);
}

core::Status RuleL(uint32_t last_error) {
  if (last_error == 0) return core::Ok();
  return SystemError(last_error);
}

core::Result<HANDLE> OpenProcessToken(HANDLE process, OpenProcessTokenFlag access) {
  HANDLE token = nullptr;
  SetLastError(0);
  BOOL ok = ::OpenProcessToken(process, access, &token);
  DWORD last = GetLastError();
  RETURN_IF_ERROR(RuleZ(ok == FALSE, last));
  return token;
}

core::Result<HANDLE> CertOpenStore(CertStoreType provider, CertEncodingFlag encoding,
                                   CertOpenFlag flags, std::string_view parameter) {
  // An ordinary import of crypt32, reached by name like the table's procedures but kept out
  // of the table.
  static LazyProc cert_open_store(modcrypt32, "CertOpenStore");
  ASSIGN_OR_RETURN(auto fn, cert_open_store.As<CertOpenStoreFn>());
  ASSIGN_OR_RETURN(WString para, Wide(parameter));
  SetLastError(0);
  HANDLE store = fn(reinterpret_cast<LPCSTR>(provider), encoding, 0, flags, para.c_str());
  DWORD last = GetLastError();
  RETURN_IF_ERROR(RuleZ(store == nullptr, last));
  return store;
}

core::Result<LUID> LookupPrivilegeValue(std::string_view system_name, std::string_view name) {
  ASSIGN_OR_RETURN(auto fn, procLookupPrivilegeValueW.As<LookupPrivilegeValueWFn>());
  ASSIGN_OR_RETURN(WString system, Wide(system_name));
  ASSIGN_OR_RETURN(WString privilege, Wide(name));
  LUID luid{};
  SetLastError(0);
  BOOL ok = fn(system_name.empty() ? nullptr : system.c_str(), privilege.c_str(), &luid);
  DWORD last = GetLastError();
  RETURN_IF_ERROR(RuleZ(ok == FALSE, last));
  return luid;
}

core::Status AdjustTokenPrivileges(HANDLE token, bool disable_all, LUID luid,
                                   AdjustTokenPrivilegeState state) {
  ASSIGN_OR_RETURN(auto fn, procAdjustTokenPrivileges.As<AdjustTokenPrivilegesFn>());
  TOKEN_PRIVILEGES privileges{1, luid, static_cast<int32_t>(state)};
  SetLastError(0);
  BOOL ok = fn(token, disable_all ? TRUE : FALSE, &privileges, 0, nullptr, nullptr);
  DWORD last = GetLastError();
  return RuleZ(ok == FALSE, last);
}

core::Status RegLoadKey(HKEYRootType root, std::string_view name, std::string_view file) {
  ASSIGN_OR_RETURN(auto fn, procRegLoadKeyW.As<RegLoadKeyWFn>());
  ASSIGN_OR_RETURN(WString sub_key, Wide(name));
  ASSIGN_OR_RETURN(WString path, Wide(file));
  SetLastError(0);
  LONG status = fn(RootKey(root), sub_key.c_str(), path.c_str());
  return RuleS(static_cast<uint32_t>(status));
}

core::Status RegUnLoadKey(HKEYRootType root, std::string_view name) {
  ASSIGN_OR_RETURN(auto fn, procRegUnLoadKeyW.As<RegUnLoadKeyWFn>());
  ASSIGN_OR_RETURN(WString sub_key, Wide(name));
  SetLastError(0);
  LONG status = fn(RootKey(root), sub_key.c_str());
  return RuleS(static_cast<uint32_t>(status));
}

core::Status RegCreateKeyEx(HKEY parent, const WCHAR* sub_key, uint32_t reserved, WCHAR* key_class,
                            uint32_t options, uint32_t desired, SECURITY_ATTRIBUTES* security,
                            HKEY* result, uint32_t* disposition) {
  ASSIGN_OR_RETURN(auto fn, procRegCreateKeyExW.As<RegCreateKeyExWFn>());
  SetLastError(0);
  LONG status = fn(parent, sub_key, reserved, key_class, options, desired, security, result,
                   reinterpret_cast<DWORD*>(disposition));
  return RuleS(static_cast<uint32_t>(status));
}

core::Status ImpersonateNamedPipeClient(HANDLE pipe) {
  ASSIGN_OR_RETURN(auto fn, procImpersonateNamedPipeClient.As<HandleBoolFn>());
  SetLastError(0);
  BOOL ok = fn(pipe);
  DWORD last = GetLastError();
  return RuleZ(ok == FALSE, last);
}

core::Status RevertToSelf() {
  ASSIGN_OR_RETURN(auto fn, procRevertToSelf.As<VoidBoolFn>());
  SetLastError(0);
  BOOL ok = fn();
  DWORD last = GetLastError();
  return RuleZ(ok == FALSE, last);
}

core::Result<HANDLE> OpenThreadToken(HANDLE thread, TokenAccessLevels access, bool open_as_self) {
  ASSIGN_OR_RETURN(auto fn, procOpenThreadToken.As<OpenThreadTokenFn>());
  HANDLE token = nullptr;
  SetLastError(0);
  BOOL ok = fn(thread, access, open_as_self ? TRUE : FALSE, &token);
  DWORD last = GetLastError();
  RETURN_IF_ERROR(RuleZ(ok == FALSE, last));
  return token;
}

core::Result<HANDLE> DuplicateTokenEx(HANDLE token, TokenAccessLevels access,
                                      TokenImpersonationLevel level, TokenType type) {
  ASSIGN_OR_RETURN(auto fn, procDuplicateTokenEx.As<DuplicateTokenExFn>());
  HANDLE duplicate = nullptr;
  SetLastError(0);
  BOOL ok = fn(token, access, nullptr, level, type, &duplicate);
  DWORD last = GetLastError();
  RETURN_IF_ERROR(RuleZ(ok == FALSE, last));
  return duplicate;
}

core::Result<std::string> ConvertSidToStringSid(const void* sid) {
  ASSIGN_OR_RETURN(auto fn, procConvertSidToStringSidW.As<ConvertSidToStringSidWFn>());
  LPWSTR text = nullptr;
  SetLastError(0);
  BOOL ok = fn(const_cast<void*>(sid), &text);
  DWORD last = GetLastError();
  std::string result = ok ? GetFromUtf16Format(text).first : "";
  if (text != nullptr) LocalFree(text);
  RETURN_IF_ERROR(RuleZ(ok == FALSE, last));
  return result;
}

core::Result<bool> CheckTokenMembership(HANDLE token, const void* sid) {
  ASSIGN_OR_RETURN(auto fn, procCheckTokenMembership.As<CheckTokenMembershipFn>());
  BOOL member = FALSE;
  SetLastError(0);
  BOOL ok = fn(token, const_cast<void*>(sid), &member);
  DWORD last = GetLastError();
  RETURN_IF_ERROR(RuleZ(ok == FALSE, last));
  return member != FALSE;
}

core::Status CertControlStore(HANDLE store, CertControlStoreFlag action) {
  ASSIGN_OR_RETURN(auto fn, procCertControlStore.As<CertControlStoreFn>());
  SetLastError(0);
  BOOL ok = fn(store, 0, static_cast<DWORD>(action), nullptr);
  DWORD last = GetLastError();
  return RuleZ(ok == FALSE, last);
}

core::Result<const void*> CertDuplicateCertificateContext(const void* context) {
  ASSIGN_OR_RETURN(auto fn,
                   procCertDuplicateCertificateContext.As<CertDuplicateCertificateContextFn>());
  SetLastError(0);
  const void* duplicate = fn(context);
  DWORD last = GetLastError();
  RETURN_IF_ERROR(RuleZ(duplicate == nullptr, last));
  return duplicate;
}

core::Status CertDeleteCertificateFromStore(const void* context) {
  ASSIGN_OR_RETURN(auto fn,
                   procCertDeleteCertificateFromStore.As<CertDeleteCertificateFromStoreFn>());
  SetLastError(0);
  BOOL ok = fn(context);
  DWORD last = GetLastError();
  RETURN_IF_ERROR(RuleL(last));
  if (!ok) return ErrInvalidArgument;
  return core::Ok();
}

core::Status CryptHashCertificate(const void* context, std::array<uint8_t, 20>* hash) {
  ASSIGN_OR_RETURN(auto fn, procCryptHashCertificate.As<CryptHashCertificateFn>());
  const auto* head = static_cast<const CertContextHead*>(context);
  if (head == nullptr || hash == nullptr) return ErrInvalidArgument;
  DWORD size = static_cast<DWORD>(hash->size());
  SetLastError(0);
  BOOL ok = fn(0, 0, 0, head->pbCertEncoded, head->cbCertEncoded, hash->data(), &size);
  DWORD last = GetLastError();
  return RuleZ(ok == FALSE, last);
}

core::Result<HANDLE> GetProcessHeap() {
  ASSIGN_OR_RETURN(auto fn, procGetProcessHeap.As<GetProcessHeapFn>());
  SetLastError(0);
  HANDLE heap = fn();
  DWORD last = GetLastError();
  RETURN_IF_ERROR(RuleZ(heap == nullptr, last));
  return heap;
}

core::Result<void*> HeapAlloc(HANDLE heap, uint32_t flags, size_t size) {
  ASSIGN_OR_RETURN(auto fn, procHeapAlloc.As<HeapAllocFn>());
  SetLastError(0);
  void* block = fn(heap, flags, size);
  DWORD last = GetLastError();
  RETURN_IF_ERROR(RuleZ(block == nullptr, last));
  return block;
}

core::Result<bool> HeapFree(HANDLE heap, uint32_t flags, void* block) {
  ASSIGN_OR_RETURN(auto fn, procHeapFree.As<HeapFreeFn>());
  SetLastError(0);
  BOOL ok = fn(heap, flags, block);
  DWORD last = GetLastError();
  RETURN_IF_ERROR(RuleZ(ok == FALSE, last));
  return true;
}

void* LocalAlloc(uint32_t flags, uint32_t length) {
  auto fn = procLocalAlloc.As<LocalAllocFn>();
  if (!fn.ok()) return nullptr;
  return (*fn)(flags, length);
}

void LocalFree(void* block) {
  auto fn = procLocalFree.As<LocalFreeFn>();
  if (fn.ok()) (*fn)(block);
}

core::Status GetSystemFirmwareTable(int32_t provider, int32_t table_id, void* buffer, size_t size,
                                    size_t* count) {
  if (count != nullptr) *count = 0;
  ASSIGN_OR_RETURN(auto fn, procGetSystemFirmwareTable.As<GetSystemFirmwareTableFn>());
  SetLastError(0);
  UINT n = fn(static_cast<DWORD>(provider), static_cast<DWORD>(table_id), buffer,
              static_cast<DWORD>(size));
  DWORD last = GetLastError();
  if (count != nullptr) *count = n;
  return RuleL(last);
}

core::Result<std::string> GetErrorMessage(uint64_t code) {
  ASSIGN_OR_RETURN(auto fn, procFormatMessageW.As<FormatMessageWFn>());
  LPWSTR buffer = nullptr;
  SetLastError(0);
  DWORD n = fn(kFormatMessageFlags, nullptr, static_cast<DWORD>(code), kUserDefaultLanguage,
               reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  DWORD last = GetLastError();
  std::string text;
  if (last == 0 && buffer != nullptr) {
    text = TrimLineBreaks(core::Utf16BufferToUtf8(buffer, n));
  }
  if (buffer != nullptr) LocalFree(buffer);
  RETURN_IF_ERROR(RuleL(last));
  return text;
}

core::Result<uint32_t> GetNamedPipeClientProcessId(HANDLE pipe) {
  ASSIGN_OR_RETURN(auto fn, procGetNamedPipeClientProcessId.As<GetNamedPipeClientProcessIdFn>());
  ULONG pid = 0;
  SetLastError(0);
  BOOL ok = fn(pipe, &pid);
  DWORD last = GetLastError();
  RETURN_IF_ERROR(RuleZ(ok == FALSE, last));
  return static_cast<uint32_t>(pid);
}

core::Result<HANDLE> GetCurrentThread() {
  ASSIGN_OR_RETURN(auto fn, procGetCurrentThread.As<GetCurrentThreadFn>());
  SetLastError(0);
  HANDLE thread = fn();
  DWORD last = GetLastError();
  RETURN_IF_ERROR(RuleZ(thread == nullptr, last));
  return thread;
}

core::Result<HANDLE> CreateFile(std::string_view name, uint32_t access, uint32_t share_mode,
                                SECURITY_ATTRIBUTES* security, uint32_t disposition,
                                uint32_t flags_and_attributes, HANDLE template_file) {
  ASSIGN_OR_RETURN(auto fn, procCreateFileW.As<CreateFileWFn>());
  ASSIGN_OR_RETURN(WString path, Wide(name));
  SetLastError(0);
  HANDLE handle = fn(path.c_str(), access, share_mode, security, disposition, flags_and_attributes,
                     template_file);
  DWORD last = GetLastError();
  RETURN_IF_ERROR(RuleZ(handle == INVALID_HANDLE_VALUE, last));
  return handle;
}

core::Result<NamedPipeInfo> GetNamedPipeInfo(HANDLE pipe) {
  ASSIGN_OR_RETURN(auto fn, procGetNamedPipeInfo.As<GetNamedPipeInfoFn>());
  NamedPipeInfo info;
  DWORD flags = 0, out_size = 0, in_size = 0, instances = 0;
  SetLastError(0);
  BOOL ok = fn(pipe, &flags, &out_size, &in_size, &instances);
  DWORD last = GetLastError();
  RETURN_IF_ERROR(RuleZ(ok == FALSE, last));
  info.flags = flags;
  info.out_buffer_size = out_size;
  info.in_buffer_size = in_size;
  info.max_instances = instances;
  return info;
}

core::Result<std::string> GetModuleFileNameEx(HANDLE process, HMODULE module) {
  ASSIGN_OR_RETURN(auto fn, procGetModuleFileNameExW.As<GetModuleFileNameExWFn>());
  WString buffer(kModuleNameUnits, WSTR('\0'));
  SetLastError(0);
  DWORD n = fn(process, module, buffer.data(), kModuleNameUnits);
  DWORD last = GetLastError();
  RETURN_IF_ERROR(RuleZ(n == 0, last));
  // Bounded by the buffer: a truncated name need not be terminated.
  return core::Utf16BufferToUtf8(buffer.data(), buffer.size());
}

std::pair<std::string, size_t> GetFromAnsiFormat(const char* bytes) {
  if (bytes == nullptr) return {"", 0};
  size_t n = std::strlen(bytes);
  return {std::string(bytes, n), n};
}

std::pair<std::string, size_t> GetFromUtf16Format(const WCHAR* units) {
  if (units == nullptr) return {"", 0};
  size_t n = 0;
  while (units[n] != 0) ++n;
  return {core::Utf16ToUtf8(WStringView(units, n)), n};
}

}  // namespace winapi
