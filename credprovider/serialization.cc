#include "credprovider/serialization.h"

#include <cstring>
#include <vector>

#include "credprovider/debug_log.h"

namespace credprovider {

EXTERN_C const CLSID CLSID_MfaProvider = {
    0x9AF332A3, 0x53CB, 0x4400, {0xA1, 0x16, 0x86, 0xF6, 0x95, 0x85, 0x98, 0x8C}};

namespace {

constexpr size_t kUnlockHeader = 64;  // sizeof(KERB_INTERACTIVE_UNLOCK_LOGON) on 64-bit Windows
constexpr size_t kChangeHeader = 80;  // sizeof(KERB_CHANGEPASSWORD_REQUEST)

void Put16(BYTE* p, USHORT v) { std::memcpy(p, &v, 2); }
void Put32(BYTE* p, DWORD v) { std::memcpy(p, &v, 4); }
void Put64(BYTE* p, ULONGLONG v) { std::memcpy(p, &v, 8); }
USHORT Get16(const BYTE* p) {
  USHORT v;
  std::memcpy(&v, p, 2);
  return v;
}
ULONGLONG Get64(const BYTE* p) {
  ULONGLONG v;
  std::memcpy(&v, p, 8);
  return v;
}

// Packs `strings` behind a header of `header` bytes whose string records sit at `at`;
// `head` fills the rest of the header.
template <typename Fill>
HRESULT Pack(size_t header, const UNICODE_STRING* const* strings, const size_t* at, size_t count,
             Fill head, BYTE** packed, DWORD* size) {
  size_t total = header;
  for (size_t i = 0; i < count; ++i) total += strings[i]->Length;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(total));
  if (block == nullptr) return E_OUTOFMEMORY;
  std::memset(block, 0, total);
  head(block);
  size_t offset = header;
  for (size_t i = 0; i < count; ++i) {
    const UNICODE_STRING& s = *strings[i];
    Put16(block + at[i], s.Length);
    Put16(block + at[i] + 2, s.Length);
    Put64(block + at[i] + 8, offset);
    if (s.Length > 0) std::memcpy(block + offset, s.Buffer, s.Length);
    offset += s.Length;
  }
  *packed = block;
  *size = static_cast<DWORD>(total);
  return S_OK;
}

// The text of one string record of a copied block: at most its Length in characters, up to a
// zero character, at most kMaxUnpackedChars.
WString TextAt(const BYTE* record, const BYTE* block) {
  USHORT length = Get16(record);
  ULONGLONG offset = Get64(record + 8);
  WString out;
  if (length == 0) return out;
  const BYTE* p = block + offset;
  for (size_t i = 0; i < length / 2 && out.size() < kMaxUnpackedChars; ++i) {
    WCHAR c;
    std::memcpy(&c, p + 2 * i, 2);
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

// Whether a string record's text lies within a block of `size` bytes. Remote bytes: a length
// beyond its maximum, a text at offset 0, or an offset that overflows is refused.
bool RecordFits(const BYTE* record, size_t size) {
  USHORT length = Get16(record), maximum = Get16(record + 2);
  ULONGLONG offset = Get64(record + 8);
  if (length > maximum) return false;
  if (offset == 0) return length == 0;
  if (offset > size || maximum > size - offset) return false;
  return true;
}

}  // namespace

HRESULT InitUnicodeString(PCWSTR text, UNICODE_STRING* out) {
  if (text == nullptr || out == nullptr) return E_INVALIDARG;
  size_t chars = 0;
  while (text[chars] != 0) {
    if (++chars > 32767) return HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW);
  }
  out->Length = static_cast<USHORT>(chars * sizeof(WCHAR));
  out->MaximumLength = out->Length;
  out->Buffer = const_cast<PWSTR>(text);
  return S_OK;
}

HRESULT ProtectPasswordIfNeeded(PCWSTR password, CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario,
                                PWSTR* protected_copy) {
  *protected_copy = nullptr;
  if (password == nullptr || password[0] == 0) return SHStrDupW(WSTR(""), protected_copy);
  PWSTR copy = nullptr;
  HRESULT hr = SHStrDupW(password, &copy);
  if (FAILED(hr)) return hr;
  CRED_PROTECTION_TYPE type = CredUnprotected;
  bool already = CredIsProtectedW(copy, &type) && type != CredUnprotected;
  if (scenario == CPUS_CREDUI || already) {
    *protected_copy = copy;
    return S_OK;
  }
  DWORD chars = static_cast<DWORD>(std::char_traits<WCHAR>::length(copy) + 1);
  DWORD needed = 0;
  if (CredProtectW(FALSE, copy, chars, nullptr, &needed, nullptr) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    DWORD error = GetLastError();
    SecureZeroMemory(copy, (chars - 1) * sizeof(WCHAR));
    CoTaskMemFree(copy);
    return HRESULT_FROM_WIN32(error);
  }
  auto* sealed = static_cast<PWSTR>(CoTaskMemAlloc(needed * sizeof(WCHAR)));
  if (sealed == nullptr) {
    SecureZeroMemory(copy, (chars - 1) * sizeof(WCHAR));
    CoTaskMemFree(copy);
    return E_OUTOFMEMORY;
  }
  hr = S_OK;
  if (!CredProtectW(FALSE, copy, chars, sealed, &needed, nullptr)) {
    hr = HRESULT_FROM_WIN32(GetLastError());
    CoTaskMemFree(sealed);
    sealed = nullptr;
  }
  SecureZeroMemory(copy, (chars - 1) * sizeof(WCHAR));
  CoTaskMemFree(copy);
  *protected_copy = sealed;
  return hr;
}

HRESULT InitUnlockLogon(PCWSTR domain, PCWSTR user, PCWSTR password,
                        CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario,
                        KERB_INTERACTIVE_UNLOCK_LOGON* out) {
  KERB_INTERACTIVE_UNLOCK_LOGON logon;
  std::memset(&logon, 0, sizeof(logon));
  HRESULT hr = S_OK;
  if (domain != nullptr) hr = InitUnicodeString(domain, &logon.Logon.LogonDomainName);
  if (SUCCEEDED(hr)) hr = InitUnicodeString(user, &logon.Logon.UserName);
  if (SUCCEEDED(hr)) hr = InitUnicodeString(password, &logon.Logon.Password);
  if (FAILED(hr)) return hr;
  switch (scenario) {
    case CPUS_LOGON: logon.Logon.MessageType = KerbInteractiveLogon; break;
    case CPUS_UNLOCK_WORKSTATION: logon.Logon.MessageType = KerbWorkstationUnlockLogon; break;
    case CPUS_CREDUI: logon.Logon.MessageType = static_cast<KERB_LOGON_SUBMIT_TYPE>(0); break;
    default: return E_FAIL;
  }
  *out = logon;
  return S_OK;
}

HRESULT PackUnlockLogon(const KERB_INTERACTIVE_UNLOCK_LOGON& logon, BYTE** packed, DWORD* size) {
  const UNICODE_STRING* strings[] = {&logon.Logon.LogonDomainName, &logon.Logon.UserName,
                                     &logon.Logon.Password};
  const size_t at[] = {8, 24, 40};
  return Pack(
      kUnlockHeader, strings, at, 3,
      [&](BYTE* block) { Put32(block, static_cast<DWORD>(logon.Logon.MessageType)); }, packed,
      size);
}

HRESULT PackChangePasswordRequest(const KERB_CHANGEPASSWORD_REQUEST& request, BYTE** packed,
                                  DWORD* size) {
  const UNICODE_STRING* strings[] = {&request.DomainName, &request.AccountName,
                                     &request.OldPassword, &request.NewPassword};
  const size_t at[] = {8, 24, 40, 56};
  return Pack(
      kChangeHeader, strings, at, 4,
      [&](BYTE* block) {
        Put32(block, static_cast<DWORD>(request.MessageType));
        block[72] = request.Impersonating ? 1 : 0;
      },
      packed, size);
}

HRESULT LookupNegotiatePackage(ULONG* package) {
  HANDLE lsa = nullptr;
  NTSTATUS status = LsaConnectUntrusted(&lsa);
  if (status < 0) return HRESULT_FROM_NT(status);
  char name[] = "Negotiate";
  LSA_STRING negotiate{9, 10, name};
  status = LsaLookupAuthenticationPackage(lsa, &negotiate, package);
  LsaDeregisterLogonProcess(lsa);
  if (status < 0) return HRESULT_FROM_NT(status);
  return S_OK;
}

HRESULT UnpackSetSerializationCredentials(const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION& in,
                                          WString* user, WString* domain, WString* password) {
  ULONG negotiate = 0;
  if (FAILED(LookupNegotiatePackage(&negotiate))) return E_INVALIDARG;
  if (in.ulAuthenticationPackage != negotiate || in.cbSerialization == 0 ||
      in.rgbSerialization == nullptr) {
    return S_OK;
  }
  DWORD type = 0;
  std::memcpy(&type, in.rgbSerialization, in.cbSerialization < 4 ? in.cbSerialization : 4);
  LOG_DEBUG("UnpackSetSerializationCredentials", "Package checks out, message type: %d", type);
  if (type != KerbInteractiveLogon) return S_OK;
  std::vector<BYTE> copy(in.rgbSerialization, in.rgbSerialization + in.cbSerialization);
  if (copy.size() < kUnlockHeader) return E_INVALIDARG;
  for (size_t at : {8, 24, 40}) {
    if (!RecordFits(copy.data() + at, copy.size())) return E_INVALIDARG;
  }
  WString u = TextAt(copy.data() + 24, copy.data());
  WString p = TextAt(copy.data() + 40, copy.data());
  WString d = TextAt(copy.data() + 8, copy.data());
  SecureZeroMemory(copy.data(), copy.size());
  if (user != nullptr) *user = u;
  if (password != nullptr) *password = p;
  if (domain != nullptr && Get16(in.rgbSerialization + 8) != 0) *domain = d;
  return S_OK;
}

HRESULT CopyFieldDescriptor(const CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR& source,
                            CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR* target) {
  target->dwFieldID = source.dwFieldID;
  target->cpft = source.cpft;
  target->guidFieldType = source.guidFieldType;
  target->pszLabel = nullptr;
  if (source.pszLabel == nullptr) return S_OK;
  return SHStrDupW(source.pszLabel, &target->pszLabel);
}

HRESULT CopyFieldDescriptorForCaller(const CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR& source,
                                     CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR** target) {
  *target = nullptr;
  auto* copy = static_cast<CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR*>(
      CoTaskMemAlloc(sizeof(CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = CopyFieldDescriptor(source, copy);
  if (FAILED(hr)) {
    CoTaskMemFree(copy);
    return hr;
  }
  *target = copy;
  return S_OK;
}

}  // namespace credprovider
