#include "winsim/certstore/certstore.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/utf.h"
#include "winsim/certstore/api.h"
#include "winsim/core/kernel.h"
#include "winsim/core/machine.h"
#include "winsim/registry/api.h"
#include "winsim/security/security.h"

namespace winsim::certstore {
namespace {

using Bytes = std::vector<BYTE>;

// Windows keeps each certificate as a list of properties: id, a reserved 1, length, data.
constexpr DWORD kSha1HashPropId = 3;
constexpr DWORD kCertPropId = 32;

struct Store;

// A context as the caller sees it, with the reference count and storage behind it.
struct Context : CERT_CONTEXT {
  Bytes der;
  std::atomic<int> refs{1};
  std::shared_ptr<Store> owner;
};

struct Store {
  std::u16string key_path;  // under HKLM, "...\Certificates"
  bool read_only = false;
  std::mutex mu;                // guards certs
  std::vector<Context*> certs;  // each holds one reference of its own
};

std::mutex g_mu;                             // guards g_open
std::vector<std::shared_ptr<Store>> g_open;  // keeps each open store alive until closed

std::shared_ptr<Store> FindStore(HCERTSTORE h) {
  std::lock_guard lock(g_mu);
  for (const auto& s : g_open) {
    if (s.get() == h) return s;
  }
  return nullptr;
}

void PutLe32(Bytes& out, DWORD v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}
DWORD GetLe32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

Bytes Sha1(const Bytes& der) {
  Bytes out(20);
  unsigned int n = 0;
  EVP_Digest(der.data(), der.size(), out.data(), &n, EVP_sha1(), nullptr);
  return out;
}

std::string Hex(const Bytes& b) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string s;
  for (BYTE c : b) {
    s.push_back(kDigits[c >> 4]);
    s.push_back(kDigits[c & 15]);
  }
  return s;
}

using Property = std::pair<DWORD, Bytes>;

Bytes SerializeProperties(const std::vector<Property>& props) {
  Bytes out;
  for (const auto& [id, data] : props) {
    PutLe32(out, id);
    PutLe32(out, 1);
    PutLe32(out, static_cast<DWORD>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

// The properties of a stored blob, in order; none when it is malformed.
std::vector<Property> ParseProperties(const Bytes& blob) {
  std::vector<Property> props;
  size_t pos = 0;
  while (blob.size() - pos >= 12) {
    DWORD id = GetLe32(&blob[pos]);
    DWORD len = GetLe32(&blob[pos + 8]);
    pos += 12;
    if (len > blob.size() - pos) return {};
    props.emplace_back(id, Bytes(blob.begin() + pos, blob.begin() + pos + len));
    pos += len;
  }
  if (pos != blob.size()) return {};
  return props;
}

// A new certificate's blob: its hash and its encoding. With `inherit`, the other properties of
// the blob it replaces come along.
Bytes SerializeBlob(const Bytes& der, const std::vector<Property>& inherit = {}) {
  std::vector<Property> props = {{kSha1HashPropId, Sha1(der)}};
  for (const auto& p : inherit) {
    if (p.first != kSha1HashPropId && p.first != kCertPropId) props.push_back(p);
  }
  props.emplace_back(kCertPropId, der);
  return SerializeProperties(props);
}

// The certificate property of a stored blob; empty when the blob holds none or is malformed.
Bytes CertFromBlob(const Bytes& blob) {
  for (auto& [id, data] : ParseProperties(blob)) {
    if (id == kCertPropId) return std::move(data);
  }
  return {};
}

// The "Blob" value of `key\sub_key` under HKLM; empty when it cannot be read.
Bytes ReadBlob(const std::u16string& key_path) {
  DWORD type = 0, size = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key_path.c_str(), u"Blob", RRF_RT_REG_BINARY, &type, nullptr,
                   &size) != ERROR_SUCCESS) {
    return {};
  }
  Bytes blob(size);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key_path.c_str(), u"Blob", RRF_RT_REG_BINARY, &type,
                   blob.data(), &size) != ERROR_SUCCESS) {
    return {};
  }
  blob.resize(size);
  return blob;
}

bool ValidDer(const BYTE* p, DWORD n) {
  const unsigned char* q = p;
  X509* x = d2i_X509(nullptr, &q, n);
  bool ok = x != nullptr && q == p + n;
  X509_free(x);
  return ok;
}

Context* NewContext(const std::shared_ptr<Store>& store, Bytes der) {
  auto* c = new Context();
  c->der = std::move(der);
  c->dwCertEncodingType = X509_ASN_ENCODING;
  c->pbCertEncoded = c->der.data();
  c->cbCertEncoded = static_cast<DWORD>(c->der.size());
  c->pCertInfo = nullptr;
  c->hCertStore = store ? store.get() : nullptr;
  c->owner = store;
  return c;
}

void Release(const Context* c) {
  auto* m = const_cast<Context*>(c);
  if (m->refs.fetch_sub(1) == 1) delete m;
}

// Reads the store's certificates from the registry; a missing key is an empty store.
void Load(const std::shared_ptr<Store>& store) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, store->key_path.c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return;
  }
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD name_len = 256;
    if (RegEnumKeyExW(key, i, name, &name_len, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    Bytes blob = ReadBlob(store->key_path + u"\\" + std::u16string(name, name_len));
    Bytes der = CertFromBlob(blob);
    if (der.empty() || !ValidDer(der.data(), static_cast<DWORD>(der.size()))) continue;
    store->certs.push_back(NewContext(store, std::move(der)));
  }
  RegCloseKey(key);
}

// `location` is CERT_SYSTEM_STORE_LOCAL_MACHINE or CERT_SYSTEM_STORE_CURRENT_USER.
HCERTSTORE OpenSystem(std::u16string_view name, DWORD location, DWORD flags) {
  std::string n = core::Utf16ToUtf8(name);
  std::transform(n.begin(), n.end(), n.begin(), ::toupper);
  if (n.empty() || n.find('\\') != std::string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Only the machine's stores are kept. A user's "Root" shows the machine's roots, as it does
  // on Windows to a reader; the user's other stores are not kept here.
  if (location == CERT_SYSTEM_STORE_CURRENT_USER && n != "ROOT") {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto store = std::make_shared<Store>();
  store->key_path =
      u"SOFTWARE\\Microsoft\\SystemCertificates\\" + core::Utf8ToUtf16(n) + u"\\Certificates";
  store->read_only = (flags & CERT_STORE_READONLY_FLAG) != 0;
  Load(store);
  std::lock_guard lock(g_mu);
  g_open.push_back(store);
  return store.get();
}

// Adds a certificate's encoding to the store under one of the dispositions 1 to 5.
BOOL AddDer(HCERTSTORE store, Bytes der, DWORD add_disposition, PCCERT_CONTEXT* added) {
  auto s = FindStore(store);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (add_disposition < CERT_STORE_ADD_NEW ||
      add_disposition > CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  if (s->read_only) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::lock_guard lock(s->mu);
  auto existing = std::find_if(s->certs.begin(), s->certs.end(),
                               [&](const Context* c) { return c->der == der; });
  if (existing != s->certs.end()) {
    if (add_disposition == CERT_STORE_ADD_NEW) {
      SetLastError(static_cast<DWORD>(CRYPT_E_EXISTS));
      return FALSE;
    }
    if (add_disposition == CERT_STORE_ADD_USE_EXISTING) {
      if (added != nullptr) {
        (*existing)->refs.fetch_add(1);
        *added = *existing;
      }
      return TRUE;
    }
  }
  std::u16string path = s->key_path + u"\\" + core::Utf8ToUtf16(Hex(Sha1(der)));
  std::vector<Property> inherit;
  if (existing != s->certs.end() &&
      add_disposition == CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES) {
    inherit = ParseProperties(ReadBlob(path));
  }
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                               &key, nullptr);
  if (rc != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(rc));
    return FALSE;
  }
  Bytes blob = SerializeBlob(der, inherit);
  rc = RegSetValueExW(key, u"Blob", 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size()));
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(rc));
    return FALSE;
  }
  Context* c = nullptr;
  if (existing != s->certs.end()) {
    c = *existing;
  } else {
    c = NewContext(s, std::move(der));
    s->certs.push_back(c);
  }
  if (added != nullptr) {
    c->refs.fetch_add(1);
    *added = c;
  }
  return TRUE;
}

}  // namespace

core::Status TrustPemFile(const std::filesystem::path& pem) {
  FILE* f = std::fopen(pem.c_str(), "r");
  if (f == nullptr) return core::Errorf("cannot open %s", pem.string());
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, u"ROOT");
  if (store == nullptr) {
    std::fclose(f);
    return core::Errorf("cannot open the root store: error %d", GetLastError());
  }
  core::Status st = core::Ok();
  int count = 0;
  while (X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
    unsigned char* der = nullptr;
    int n = i2d_X509(x, &der);
    X509_free(x);
    if (n <= 0) {
      st = core::Errorf("%s: a certificate cannot be encoded", pem.string());
      break;
    }
    BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, static_cast<DWORD>(n),
                                               CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    OPENSSL_free(der);
    if (!ok) {
      st = core::Errorf("%s: adding to the root store failed: error %d", pem.string(),
                        GetLastError());
      break;
    }
    ++count;
  }
  std::fclose(f);
  CertCloseStore(store, 0);
  if (st.ok() && count == 0) return core::Errorf("%s holds no certificate", pem.string());
  return st;
}

core::Result<std::string> AddUserCertificateFile(const std::vector<uint8_t>& der) {
  if (!ValidDer(der.data(), static_cast<DWORD>(der.size()))) {
    return core::Error::Windows(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG), "not a certificate");
  }
  std::string sid = TokenUserSid(*ProcessToken());
  std::u16string entry =
      u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + core::Utf8ToUtf16(sid);
  WCHAR profile[1024];
  DWORD size = sizeof(profile);
  LSTATUS rc =
      RegGetValueW(HKEY_LOCAL_MACHINE, entry.c_str(), u"ProfileImagePath",
                   RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, profile, &size);
  if (rc != ERROR_SUCCESS) {
    return core::Error::Windows(static_cast<uint32_t>(rc), "no profile for " + sid);
  }
  std::string folder = core::Utf16ZToUtf8(profile);
  std::filesystem::path at = MapWindowsPath(folder);
  for (const char* part :
       {"AppData", "Roaming", "Microsoft", "SystemCertificates", "My", "Certificates"}) {
    folder += std::string("\\") + part;
    at /= part;
    if (mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
      return core::Errorf("making %s: %s", folder, std::strerror(errno));
    }
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return core::Errorf("%s is not a folder", folder);
    }
  }
  std::string name = Hex(Sha1(der));
  folder += "\\" + name;
  at /= name;
  int fd = open(at.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return core::Errorf("writing %s: %s", folder, std::strerror(errno));
  Bytes blob = SerializeBlob(der);
  bool written = write(fd, blob.data(), blob.size()) == static_cast<ssize_t>(blob.size());
  close(fd);
  if (!written) return core::Errorf("writing %s failed", folder);
  return folder;
}

core::Status InitCertStore(const InitOptions& options) {
  for (const auto& p : options.trust) RETURN_IF_ERROR(TrustPemFile(p));
  return core::Ok();
}

}  // namespace winsim::certstore

using winsim::certstore::Context;

HCERTSTORE WINAPI CertOpenStore(LPCSTR store_provider, DWORD encoding_type,
                                HCRYPTPROV_LEGACY crypt_prov, DWORD flags, const void* para) {
  (void)encoding_type;
  (void)crypt_prov;
  if (store_provider != CERT_STORE_PROV_SYSTEM_W || para == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  DWORD location = flags & CERT_SYSTEM_STORE_LOCATION_MASK;
  if (location != CERT_SYSTEM_STORE_LOCAL_MACHINE && location != CERT_SYSTEM_STORE_CURRENT_USER) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return winsim::certstore::OpenSystem(static_cast<LPCWSTR>(para), location, flags);
}

HCERTSTORE WINAPI CertOpenSystemStoreW(HCRYPTPROV_LEGACY prov, LPCWSTR subsystem_protocol) {
  (void)prov;
  if (subsystem_protocol == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return winsim::certstore::OpenSystem(subsystem_protocol, CERT_SYSTEM_STORE_CURRENT_USER, 0);
}

BOOL WINAPI CertCloseStore(HCERTSTORE store, DWORD flags) {
  (void)flags;
  if (store == nullptr) return TRUE;
  std::shared_ptr<winsim::certstore::Store> s;
  {
    std::lock_guard lock(winsim::certstore::g_mu);
    auto& open = winsim::certstore::g_open;
    auto it =
        std::find_if(open.begin(), open.end(), [&](const auto& p) { return p.get() == store; });
    if (it == open.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    s = *it;
    open.erase(it);
  }
  std::vector<Context*> certs;
  {
    std::lock_guard lock(s->mu);
    certs.swap(s->certs);
  }
  // Contexts the caller still holds keep the store's memory alive until they are freed.
  for (Context* c : certs) winsim::certstore::Release(c);
  return TRUE;
}

PCCERT_CONTEXT WINAPI CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT prev) {
  auto s = winsim::certstore::FindStore(store);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  Context* next = nullptr;
  {
    std::lock_guard lock(s->mu);
    size_t i = 0;
    if (prev != nullptr) {
      auto it = std::find(s->certs.begin(), s->certs.end(), static_cast<const Context*>(prev));
      i = it == s->certs.end() ? s->certs.size() : static_cast<size_t>(it - s->certs.begin()) + 1;
    }
    if (i < s->certs.size()) {
      next = s->certs[i];
      next->refs.fetch_add(1);
    }
  }
  // As on Windows, the previous context is freed by the enumeration.
  if (prev != nullptr) winsim::certstore::Release(static_cast<const Context*>(prev));
  if (next == nullptr) SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
  return next;
}

BOOL WINAPI CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding_type,
                                             const BYTE* encoded, DWORD encoded_size,
                                             DWORD add_disposition, PCCERT_CONTEXT* added) {
  using namespace winsim::certstore;
  if (added != nullptr) *added = nullptr;
  if ((encoding_type & X509_ASN_ENCODING) == 0 || encoded == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  if (!ValidDer(encoded, encoded_size)) {
    SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    return FALSE;
  }
  return AddDer(store, Bytes(encoded, encoded + encoded_size), add_disposition, added);
}

BOOL WINAPI CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT context,
                                             DWORD add_disposition, PCCERT_CONTEXT* store_context) {
  using namespace winsim::certstore;
  if (store_context != nullptr) *store_context = nullptr;
  if (context == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  return AddDer(store, static_cast<const Context*>(context)->der, add_disposition, store_context);
}

PCCERT_CONTEXT WINAPI CertCreateCertificateContext(DWORD encoding_type, const BYTE* encoded,
                                                   DWORD encoded_size) {
  using namespace winsim::certstore;
  if ((encoding_type & X509_ASN_ENCODING) == 0 || encoded == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  if (!ValidDer(encoded, encoded_size)) {
    SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    return nullptr;
  }
  return NewContext(nullptr, Bytes(encoded, encoded + encoded_size));
}

BOOL WINAPI CertControlStore(HCERTSTORE store, DWORD flags, DWORD ctrl_type,
                             const void* ctrl_para) {
  (void)flags;
  (void)ctrl_para;
  if (!winsim::certstore::FindStore(store)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Every open reads the registry afresh, so keeping in step needs nothing more.
  if (ctrl_type == CERT_STORE_CTRL_AUTO_RESYNC) return TRUE;
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

BOOL WINAPI CertDeleteCertificateFromStore(PCCERT_CONTEXT context) {
  using namespace winsim::certstore;
  if (context == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  const auto* c = static_cast<const Context*>(context);
  std::shared_ptr<Store> s = c->owner;
  DWORD error = ERROR_SUCCESS;
  if (s && !s->key_path.empty()) {
    if (s->read_only) {
      error = ERROR_ACCESS_DENIED;
    } else {
      std::u16string path = s->key_path + u"\\" + core::Utf8ToUtf16(Hex(Sha1(c->der)));
      LSTATUS rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) error = static_cast<DWORD>(rc);
    }
  }
  if (s && error == ERROR_SUCCESS) {
    Context* listed = nullptr;
    {
      std::lock_guard lock(s->mu);
      auto it = std::find_if(s->certs.begin(), s->certs.end(),
                             [&](const Context* other) { return other->der == c->der; });
      if (it != s->certs.end()) {
        listed = *it;
        s->certs.erase(it);
      }
    }
    if (listed != nullptr) Release(listed);
  }
  // As on Windows, the context given is freed whatever happened.
  Release(c);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI CryptHashCertificate(HCRYPTPROV_LEGACY prov, ALG_ID alg_id, DWORD flags,
                                 const BYTE* encoded, DWORD encoded_size, BYTE* computed_hash,
                                 DWORD* computed_hash_size) {
  (void)prov;
  (void)flags;
  constexpr DWORD kSha1Size = 20;
  if (alg_id != 0 && alg_id != CALG_SHA1) {
    SetLastError(static_cast<DWORD>(NTE_BAD_ALGID));
    return FALSE;
  }
  if (computed_hash_size == nullptr || (encoded == nullptr && encoded_size != 0)) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  if (computed_hash == nullptr) {
    *computed_hash_size = kSha1Size;
    return TRUE;
  }
  if (*computed_hash_size < kSha1Size) {
    *computed_hash_size = kSha1Size;
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  winsim::certstore::Bytes hash =
      winsim::certstore::Sha1(winsim::certstore::Bytes(encoded, encoded + encoded_size));
  std::memcpy(computed_hash, hash.data(), kSha1Size);
  *computed_hash_size = kSha1Size;
  return TRUE;
}

PCCERT_CONTEXT WINAPI CertDuplicateCertificateContext(PCCERT_CONTEXT context) {
  if (context != nullptr) const_cast<Context*>(static_cast<const Context*>(context))->refs++;
  return context;
}

BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT context) {
  if (context != nullptr) winsim::certstore::Release(static_cast<const Context*>(context));
  return TRUE;
}
