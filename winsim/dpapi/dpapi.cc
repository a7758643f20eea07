#include "winsim/dpapi/dpapi.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/utf.h"
#include "winsim/core/handles.h"
#include "winsim/core/kernel.h"
#include "winsim/core/machine.h"
#include "winsim/dpapi/api.h"
#include "winsim/registry/api.h"
#include "winsim/security/security.h"

namespace winsim {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr char kClassicMagic[4] = {'W', 'S', 'D', 'P'};
constexpr char kNcryptMagic[4] = {'W', 'S', 'N', 'C'};
constexpr uint8_t kVersion = 1;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

bool ReadAll(int fd, uint8_t* out, size_t n) {
  while (n > 0) {
    ssize_t got = read(fd, out, n);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* in, size_t n) {
  while (n > 0) {
    ssize_t put = write(fd, in, n);
    if (put <= 0) return false;
    in += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// The key file must be the account's own and closed to everyone else; a file planted by
// another account would let that account read the blobs.
bool KeyFileTrusted(int fd, uid_t uid) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0 &&
         st.st_size == static_cast<off_t>(kKeySize);
}

// The folder of the account `sid` (uid `uid`): its own, closed to everyone else. Root makes it
// for the account (at init for the local system account) and, acting for an account, moves
// aside whatever another account put at that name; any other account makes its own on first
// use and finds it refused (access denied) when another account took the name first.
std::optional<std::filesystem::path> AccountFolder(const std::string& sid, uid_t uid) {
  if (!EnsureDpapiDir()) return std::nullopt;
  const std::filesystem::path dir = DpapiDir() / sid;
  auto trusted = [&] {
    struct stat st {};
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
           (st.st_mode & 077) == 0;
  };
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (trusted()) return dir;
    struct stat st {};
    if (lstat(dir.c_str(), &st) == 0) {
      if (geteuid() != 0) return std::nullopt;
      // Planted: kept, under a name nobody uses, for whoever looks into it.
      std::string aside = (DpapiDir() / ("." + sid + ".planted-" + std::to_string(getpid()) +
                                         "-" + std::to_string(attempt)))
                              .string();
      if (rename(dir.c_str(), aside.c_str()) != 0) return std::nullopt;
      continue;
    }
    if (mkdir(dir.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;  // another got there first: look again
      return std::nullopt;
    }
    if (geteuid() != 0) continue;
    // Made by root for the account: given to it before anything is put inside.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool given = fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == 0 && fchown(fd, uid, 0) == 0 &&
                 fchmod(fd, 0700) == 0;
    if (fd >= 0) close(fd);
    if (!given) return std::nullopt;
  }
  return trusted() ? std::optional<std::filesystem::path>(dir) : std::nullopt;
}

// The account's key, made on first use in the account's folder. Two first users race to link
// their candidate into place; the loser reads the winner's, so both agree. Fails with a
// Windows code.
std::optional<Bytes> AccountKey(const std::string& sid, uid_t uid, DWORD& error) {
  error = ERROR_ACCESS_DENIED;
  auto dir = AccountFolder(sid, uid);
  if (!dir) return std::nullopt;
  const std::filesystem::path file = *dir / "key";
  for (int attempt = 0; attempt < 2; ++attempt) {
    Fd existing{open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (existing.fd >= 0) {
      Bytes key(kKeySize);
      if (!KeyFileTrusted(existing.fd, uid) || !ReadAll(existing.fd, key.data(), key.size())) {
        return std::nullopt;
      }
      return key;
    }
    if (errno != ENOENT) return std::nullopt;
    Bytes key(kKeySize);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::nullopt;
    std::string tmpl = (*dir / "key.XXXXXX").string();
    Fd tmp{mkostemp(tmpl.data(), O_CLOEXEC)};  // 0600 from the start
    if (tmp.fd < 0) return std::nullopt;
    bool ok = fchmod(tmp.fd, 0600) == 0 && (geteuid() != 0 || fchown(tmp.fd, uid, 0) == 0) &&
              WriteAll(tmp.fd, key.data(), key.size()) && fsync(tmp.fd) == 0;
    if (ok && link(tmpl.c_str(), file.c_str()) == 0) {
      unlink(tmpl.c_str());
      return key;
    }
    int link_errno = errno;
    unlink(tmpl.c_str());
    if (!ok || link_errno != EEXIST) return std::nullopt;
    // Another process won the race: read its key.
  }
  return std::nullopt;
}

struct Caller {
  std::string sid;
  uid_t uid;
};

Caller CurrentCaller() {
  auto token = CallerToken();
  return Caller{TokenUserSid(*token), TokenUid(*token)};
}

void PutU16(Bytes& out, size_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(Bytes& out, size_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// magic | version | sid length (2) | sid | extra length (4) | extra | nonce | sealed text | tag
// The header up to the nonce is authenticated along with the caller's entropy.
struct Blob {
  std::string sid;
  Bytes extra;  // the description (UTF-16) or the descriptor rule
  Bytes nonce;
  Bytes sealed;
  Bytes header;
};

std::optional<Blob> ParseBlob(const uint8_t* data, size_t size, const char (&magic)[4]) {
  Blob b;
  size_t pos = 0;
  auto take = [&](size_t n) -> const uint8_t* {
    if (size - pos < n) return nullptr;
    const uint8_t* p = data + pos;
    pos += n;
    return p;
  };
  const uint8_t* m = take(5);
  if (m == nullptr || std::memcmp(m, magic, 4) != 0 || m[4] != kVersion) return std::nullopt;
  const uint8_t* sl = take(2);
  if (sl == nullptr) return std::nullopt;
  size_t sid_len = sl[0] | (size_t{sl[1]} << 8);
  const uint8_t* sid = take(sid_len);
  if (sid == nullptr) return std::nullopt;
  b.sid.assign(reinterpret_cast<const char*>(sid), sid_len);
  const uint8_t* el = take(4);
  if (el == nullptr) return std::nullopt;
  size_t extra_len = el[0] | (size_t{el[1]} << 8) | (size_t{el[2]} << 16) | (size_t{el[3]} << 24);
  const uint8_t* extra = take(extra_len);
  if (extra == nullptr) return std::nullopt;
  b.extra.assign(extra, extra + extra_len);
  b.header.assign(data, data + pos);
  const uint8_t* nonce = take(kNonceSize);
  if (nonce == nullptr || size - pos < kTagSize) return std::nullopt;
  b.nonce.assign(nonce, nonce + kNonceSize);
  b.sealed.assign(data + pos, data + size);
  return b;
}

bool Gcm(bool encrypt, const Bytes& key, const Bytes& nonce, const Bytes& aad, const uint8_t* in,
         size_t in_size, Bytes& out) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  if (!ctx) return false;
  int len = 0;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data(),
                        encrypt ? 1 : 0) != 1) {
    return false;
  }
  if (!aad.empty() &&
      EVP_CipherUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
    return false;
  }
  if (encrypt) {
    out.assign(in_size + kTagSize, 0);
    if (EVP_CipherUpdate(ctx.get(), out.data(), &len, in, static_cast<int>(in_size)) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + in_size) != 1) {
      return false;
    }
    return true;
  }
  if (in_size < kTagSize) return false;
  size_t text = in_size - kTagSize;
  Bytes tag(in + text, in + in_size);
  out.assign(text, 0);
  return EVP_CipherUpdate(ctx.get(), out.data(), &len, in, static_cast<int>(text)) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
         EVP_CipherFinal_ex(ctx.get(), out.data() + len, &len) == 1;
}

// Seals `data` for the caller. Fails with a Windows code.
std::optional<Bytes> Protect(const char (&magic)[4], const Bytes& extra, const uint8_t* data,
                             size_t size, const Bytes& entropy, DWORD& error) {
  Caller caller = CurrentCaller();
  auto key = AccountKey(caller.sid, caller.uid, error);
  if (!key) return std::nullopt;
  Bytes blob(magic, magic + 4);
  blob.push_back(kVersion);
  PutU16(blob, caller.sid.size());
  blob.insert(blob.end(), caller.sid.begin(), caller.sid.end());
  PutU32(blob, extra.size());
  blob.insert(blob.end(), extra.begin(), extra.end());
  Bytes aad = blob;
  aad.insert(aad.end(), entropy.begin(), entropy.end());
  Bytes nonce(kNonceSize);
  Bytes sealed;
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1 ||
      !Gcm(true, *key, nonce, aad, data, size, sealed)) {
    error = ERROR_INVALID_DATA;
    return std::nullopt;
  }
  blob.insert(blob.end(), nonce.begin(), nonce.end());
  blob.insert(blob.end(), sealed.begin(), sealed.end());
  return blob;
}

// Opens a blob of the caller's. A blob of another account fails with `foreign`; one that
// is damaged with `damaged`.
std::optional<Bytes> Unprotect(const char (&magic)[4], const uint8_t* data, size_t size,
                               const Bytes& entropy, DWORD damaged, DWORD foreign, DWORD& error,
                               Bytes* extra_out) {
  error = damaged;
  if (data == nullptr || size == 0) return std::nullopt;
  auto blob = ParseBlob(data, size, magic);
  if (!blob) return std::nullopt;
  Caller caller = CurrentCaller();
  if (blob->sid != caller.sid) {
    error = foreign;
    return std::nullopt;
  }
  auto key = AccountKey(caller.sid, caller.uid, error);
  if (!key) return std::nullopt;
  Bytes aad = blob->header;
  aad.insert(aad.end(), entropy.begin(), entropy.end());
  Bytes out;
  if (!Gcm(false, *key, blob->nonce, aad, blob->sealed.data(), blob->sealed.size(), out)) {
    error = damaged;
    return std::nullopt;
  }
  if (extra_out != nullptr) *extra_out = std::move(blob->extra);
  return out;
}

BYTE* LocalCopy(const Bytes& data) {
  auto* p = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, data.empty() ? 1 : data.size()));
  if (p != nullptr && !data.empty()) std::memcpy(p, data.data(), data.size());
  return p;
}

Bytes BlobBytes(const DATA_BLOB* b) {
  if (b == nullptr || b->pbData == nullptr) return {};
  return Bytes(b->pbData, b->pbData + b->cbData);
}

class ProtectionDescriptor : public Object {};

constexpr char16_t kLocalUserRule[] = u"LOCAL=user";

bool RuleIsLocalUser(std::u16string_view rule) {
  // Windows reads the rule without regard to case and blanks around "=".
  std::u16string compact;
  for (char16_t c : rule) {
    if (c == u' ') continue;
    compact += (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
  }
  return compact == u"local=user";
}

SECURITY_STATUS Hand(const winsim::Bytes& data, const NCRYPT_ALLOC_PARA* memory, BYTE** out,
                     ULONG* out_bytes) {
  BYTE* p = nullptr;
  if (memory != nullptr) {
    if (memory->cbSize != sizeof(NCRYPT_ALLOC_PARA) || memory->pfnAlloc == nullptr) {
      return NTE_INVALID_PARAMETER;
    }
    p = static_cast<BYTE*>(memory->pfnAlloc(data.empty() ? 1 : data.size()));
    if (p != nullptr && !data.empty()) std::memcpy(p, data.data(), data.size());
  } else {
    p = LocalCopy(data);
  }
  if (p == nullptr) return NTE_NO_MEMORY;
  *out = p;
  *out_bytes = static_cast<ULONG>(data.size());
  return ERROR_SUCCESS;
}

}  // namespace

std::filesystem::path DpapiDir() { return RootPath() / "dpapi"; }

bool EnsureDpapiDir() {
  const auto dir = DpapiDir();
  struct stat st {};
  if (lstat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == 01733;
  }
  if (geteuid() != 0) return false;
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0) return false;
  return chmod(dir.c_str(), 01733) == 0;
}

core::Status InitDpapi() {
  if (geteuid() != 0) return core::Error("data protection: made by root only");
  if (!EnsureDpapiDir()) return core::Error("making the data-protection folder failed");
  DWORD error = 0;
  if (!AccountKey(kSidSystem, 0, error)) {
    return core::Error("making the local system account's data-protection key failed");
  }
  return core::Ok();
}

bool NcryptModulePresent() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Winsim", 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS) {
    return true;
  }
  DWORD value = 1, size = sizeof value, type = 0;
  LSTATUS st = RegQueryValueExW(key, u"NcryptPresent", nullptr, &type,
                                reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return !(st == ERROR_SUCCESS && type == REG_DWORD && value == 0);
}

}  // namespace winsim

extern "C" {

BOOL WINAPI CryptProtectData(DATA_BLOB* data_in, LPCWSTR description, DATA_BLOB* entropy,
                             PVOID reserved, CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags,
                             DATA_BLOB* data_out) {
  if (data_in == nullptr || data_out == nullptr || reserved != nullptr ||
      (data_in->cbData > 0 && data_in->pbData == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // No user is there to prompt, and machine-wide blobs are not served.
  if ((flags & ~DWORD{CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_AUDIT}) != 0 ||
      (prompt != nullptr && prompt->dwPromptFlags != 0)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::u16string desc = description == nullptr ? u"" : std::u16string(description);
  winsim::Bytes extra(reinterpret_cast<const uint8_t*>(desc.data()),
                      reinterpret_cast<const uint8_t*>(desc.data() + desc.size()));
  DWORD error = 0;
  auto blob = winsim::Protect(winsim::kClassicMagic, extra, data_in->pbData, data_in->cbData,
                              winsim::BlobBytes(entropy), error);
  if (!blob) {
    SetLastError(error);
    return FALSE;
  }
  data_out->pbData = winsim::LocalCopy(*blob);
  if (data_out->pbData == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  data_out->cbData = static_cast<DWORD>(blob->size());
  return TRUE;
}

BOOL WINAPI CryptUnprotectData(DATA_BLOB* data_in, LPWSTR* description, DATA_BLOB* entropy,
                               PVOID reserved, CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags,
                               DATA_BLOB* data_out) {
  if (data_in == nullptr || data_out == nullptr || reserved != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if ((flags & ~DWORD{CRYPTPROTECT_UI_FORBIDDEN}) != 0 ||
      (prompt != nullptr && prompt->dwPromptFlags != 0)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  DWORD error = 0;
  winsim::Bytes extra;
  auto data = winsim::Unprotect(winsim::kClassicMagic, data_in->pbData, data_in->cbData,
                                winsim::BlobBytes(entropy), ERROR_INVALID_DATA,
                                static_cast<DWORD>(NTE_BAD_KEY_STATE), error, &extra);
  if (!data) {
    SetLastError(error);
    return FALSE;
  }
  if (description != nullptr) {
    size_t chars = extra.size() / sizeof(char16_t);
    auto* d = static_cast<LPWSTR>(LocalAlloc(LPTR, (chars + 1) * sizeof(char16_t)));
    if (d == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    std::memcpy(d, extra.data(), chars * sizeof(char16_t));
    *description = d;
  }
  data_out->pbData = winsim::LocalCopy(*data);
  if (data_out->pbData == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  data_out->cbData = static_cast<DWORD>(data->size());
  return TRUE;
}

SECURITY_STATUS WINAPI NCryptCreateProtectionDescriptor(LPCWSTR descriptor, DWORD flags,
                                                        NCRYPT_DESCRIPTOR_HANDLE* handle) {
  if (descriptor == nullptr || handle == nullptr || flags != 0) return NTE_INVALID_PARAMETER;
  if (!winsim::RuleIsLocalUser(descriptor)) return NTE_NOT_SUPPORTED;
  HANDLE h = winsim::InsertHandle(std::make_shared<winsim::ProtectionDescriptor>());
  *handle = reinterpret_cast<NCRYPT_DESCRIPTOR_HANDLE>(h);
  return ERROR_SUCCESS;
}

SECURITY_STATUS WINAPI NCryptCloseProtectionDescriptor(NCRYPT_DESCRIPTOR_HANDLE handle) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  if (!winsim::LookupHandleAs<winsim::ProtectionDescriptor>(h)) return NTE_INVALID_HANDLE;
  winsim::RemoveHandle(h);
  return ERROR_SUCCESS;
}

SECURITY_STATUS WINAPI NCryptProtectSecret(NCRYPT_DESCRIPTOR_HANDLE descriptor, DWORD flags,
                                           const BYTE* data, ULONG data_bytes,
                                           const NCRYPT_ALLOC_PARA* memory, void*,
                                           BYTE** protected_blob, ULONG* protected_bytes) {
  if (!winsim::LookupHandleAs<winsim::ProtectionDescriptor>(reinterpret_cast<HANDLE>(descriptor))) {
    return NTE_INVALID_HANDLE;
  }
  if ((data == nullptr && data_bytes > 0) || protected_blob == nullptr ||
      protected_bytes == nullptr || (flags & ~DWORD{NCRYPT_SILENT_FLAG}) != 0) {
    return NTE_INVALID_PARAMETER;
  }
  const std::u16string_view rule(winsim::kLocalUserRule);
  winsim::Bytes extra(reinterpret_cast<const uint8_t*>(rule.data()),
                      reinterpret_cast<const uint8_t*>(rule.data() + rule.size()));
  DWORD error = 0;
  auto blob = winsim::Protect(winsim::kNcryptMagic, extra, data, data_bytes, {}, error);
  if (!blob)
    return error == ERROR_ACCESS_DENIED ? static_cast<SECURITY_STATUS>(E_ACCESSDENIED)
                                        : NTE_BAD_DATA;
  return winsim::Hand(*blob, memory, protected_blob, protected_bytes);
}

SECURITY_STATUS WINAPI NCryptUnprotectSecret(NCRYPT_DESCRIPTOR_HANDLE* descriptor, DWORD flags,
                                             const BYTE* protected_blob, ULONG protected_bytes,
                                             const NCRYPT_ALLOC_PARA* memory, void*, BYTE** data,
                                             ULONG* data_bytes) {
  if (data == nullptr || data_bytes == nullptr || (flags & ~DWORD{NCRYPT_SILENT_FLAG}) != 0) {
    return NTE_INVALID_PARAMETER;
  }
  DWORD error = 0;
  auto clear = winsim::Unprotect(winsim::kNcryptMagic, protected_blob, protected_bytes, {},
                                 static_cast<DWORD>(NTE_BAD_DATA),
                                 static_cast<DWORD>(NTE_BAD_KEY_STATE), error, nullptr);
  if (!clear) {
    return error == ERROR_ACCESS_DENIED ? static_cast<SECURITY_STATUS>(E_ACCESSDENIED)
                                        : static_cast<SECURITY_STATUS>(error);
  }
  if (descriptor != nullptr) {
    *descriptor = reinterpret_cast<NCRYPT_DESCRIPTOR_HANDLE>(
        winsim::InsertHandle(std::make_shared<winsim::ProtectionDescriptor>()));
  }
  return winsim::Hand(*clear, memory, data, data_bytes);
}

}  // extern "C"

// ---- credential protection ----

namespace winsim {
namespace {

constexpr char kCredMagic[4] = {'W', 'C', 'R', 'D'};
constexpr char16_t kCredPrefix[] = u"@@D";

// The sealed bytes of a protected text, or nullopt when the text is not one.
std::optional<Bytes> CredBlob(const char16_t* text, size_t chars) {
  if (chars < 3 || std::u16string_view(text, 3) != kCredPrefix) return std::nullopt;
  std::string b64;
  for (size_t i = 3; i < chars; ++i) {
    if (text[i] > 0x7F) return std::nullopt;
    b64.push_back(static_cast<char>(text[i]));
  }
  if (b64.empty() || b64.size() % 4 != 0) return std::nullopt;
  Bytes out(b64.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                          static_cast<int>(b64.size()));
  if (n < 0) return std::nullopt;
  size_t pad = (b64.end()[-1] == '=') + (b64.end()[-2] == '=');
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// The type a sealed blob records ("user" or "trusted" in its extra bytes).
std::optional<CRED_PROTECTION_TYPE> CredType(const Bytes& blob) {
  auto parsed = ParseBlob(blob.data(), blob.size(), kCredMagic);
  if (!parsed) return std::nullopt;
  std::string kind(parsed->extra.begin(), parsed->extra.end());
  if (kind == "user") return CredUserProtection;
  if (kind == "trusted") return CredTrustedProtection;
  return std::nullopt;
}

size_t TextLength(const char16_t* text, size_t max) {
  size_t n = 0;
  while (n < max && text[n] != 0) ++n;
  return n;
}

// Copies `text` and its terminator out, or reports the size needed.
BOOL CopyOut(const std::u16string& text, LPWSTR out, DWORD* chars) {
  DWORD need = static_cast<DWORD>(text.size() + 1);
  if (out == nullptr || *chars < need) {
    *chars = need;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(out, text.c_str(), need * sizeof(char16_t));
  *chars = need;
  return TRUE;
}

}  // namespace
}  // namespace winsim

extern "C" {

BOOL WINAPI CredProtectW(BOOL fAsSelf, LPWSTR pszCredentials, DWORD cchCredentials,
                         LPWSTR pszProtectedCredentials, DWORD* pcchMaxChars,
                         CRED_PROTECTION_TYPE* ProtectionType) {
  if (pszCredentials == nullptr || pcchMaxChars == nullptr || cchCredentials == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Sealing for the system is done by the system: another account cannot hold its key.
  if (!fAsSelf && !winsim::TokenIsSystem(*winsim::CallerToken())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  size_t chars = winsim::TextLength(pszCredentials, cchCredentials);
  const std::string kind = fAsSelf ? "user" : "trusted";
  DWORD error = 0;
  auto blob = winsim::Protect(winsim::kCredMagic, winsim::Bytes(kind.begin(), kind.end()),
                              reinterpret_cast<const uint8_t*>(pszCredentials),
                              chars * sizeof(char16_t), {}, error);
  if (!blob) {
    SetLastError(error);
    return FALSE;
  }
  std::string b64(4 * ((blob->size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), blob->data(),
                  static_cast<int>(blob->size()));
  std::u16string text(winsim::kCredPrefix);
  text.append(b64.begin(), b64.end());
  if (!winsim::CopyOut(text, pszProtectedCredentials, pcchMaxChars)) return FALSE;
  if (ProtectionType != nullptr) *ProtectionType = fAsSelf ? CredUserProtection : CredTrustedProtection;
  return TRUE;
}

BOOL WINAPI CredIsProtectedW(LPWSTR pszProtectedCredentials,
                             CRED_PROTECTION_TYPE* pProtectionType) {
  if (pszProtectedCredentials == nullptr || pProtectionType == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t chars = winsim::TextLength(pszProtectedCredentials, 1 << 20);
  auto blob = winsim::CredBlob(pszProtectedCredentials, chars);
  auto type = blob ? winsim::CredType(*blob) : std::nullopt;
  *pProtectionType = type ? *type : CredUnprotected;
  return TRUE;
}

BOOL WINAPI CredUnprotectW(BOOL, LPWSTR pszProtectedCredentials, DWORD cchProtectedCredentials,
                           LPWSTR pszCredentials, DWORD* pcchMaxChars) {
  if (pszProtectedCredentials == nullptr || pcchMaxChars == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t chars = winsim::TextLength(pszProtectedCredentials, cchProtectedCredentials);
  auto blob = winsim::CredBlob(pszProtectedCredentials, chars);
  if (!blob || !winsim::CredType(*blob)) {
    SetLastError(ERROR_NOT_CAPABLE);
    return FALSE;
  }
  // Only the account that sealed it opens it: the system for a trusted text.
  DWORD error = 0;
  auto data = winsim::Unprotect(winsim::kCredMagic, blob->data(), blob->size(), {},
                                ERROR_INVALID_DATA, ERROR_ACCESS_DENIED, error, nullptr);
  if (!data) {
    SetLastError(error);
    return FALSE;
  }
  std::u16string text(data->size() / sizeof(char16_t), u'\0');
  std::memcpy(text.data(), data->data(), text.size() * sizeof(char16_t));
  return winsim::CopyOut(text, pszCredentials, pcchMaxChars);
}

}  // extern "C"
