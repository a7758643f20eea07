#include "settings/protect.h"

#include <mutex>
#include <vector>

#include "core/format.h"
#include "platform/winapi/binding.h"
#include "platform/winapi/winapi.h"
#include "platform/windows/registry_secure.h"
#include "platform/windows/system.h"
#include "settings/installation.h"
#include "settings/json.h"
#include "settings/registry_io.h"
#include "settings/store.h"

namespace settings {
namespace {

using internal::RegKey;

class machineID : public machineIDInterface {
 public:
  core::Result<std::string> Get() override { return windows::GetMachineGuid(false); }
};

class installationSharedKey : public sharedKeyInterface {
 public:
  core::Result<std::array<uint8_t, 32>> Get() override {
    ASSIGN_OR_RETURN(InstallationSecrets s, LoadInstallationSecrets());
    return s.sharedKey;
  }
};

struct References {
  std::mutex mu;
  std::shared_ptr<machineIDInterface> machine_id = std::make_shared<machineID>();
  std::shared_ptr<rng::RandomGeneratorInterface> random = std::make_shared<rng::RandomGenerator>();
  std::shared_ptr<sharedKeyInterface> shared_key = std::make_shared<installationSharedKey>();
};

References& Refs() {
  static References* refs = new References;
  return *refs;
}

template <typename T>
std::shared_ptr<T> Swap(std::shared_ptr<T>& slot, std::shared_ptr<T> next) {
  std::lock_guard lock(Refs().mu);
  std::swap(slot, next);
  return next;
}

template <typename T>
std::shared_ptr<T> Current(const std::shared_ptr<T>& slot) {
  std::lock_guard lock(Refs().mu);
  return slot;
}

core::Error DecryptError(const core::Error& cipher) {
  return decryptError.WithText(cipher.text()).WithCause(cipher);
}

}  // namespace

std::shared_ptr<machineIDInterface> ReplaceMachineID(std::shared_ptr<machineIDInterface> m) {
  return Swap(Refs().machine_id, std::move(m));
}
std::shared_ptr<rng::RandomGeneratorInterface> ReplaceRandomGenerator(
    std::shared_ptr<rng::RandomGeneratorInterface> r) {
  return Swap(Refs().random, std::move(r));
}
std::shared_ptr<sharedKeyInterface> ReplaceSharedKey(std::shared_ptr<sharedKeyInterface> k) {
  return Swap(Refs().shared_key, std::move(k));
}

std::string ItemKeyName(std::string_view name) { return "KEY_" + std::string(name); }
std::string KeptItemKeyName(std::string_view name) { return "KEPTKEY_" + std::string(name); }

core::Result<std::array<uint8_t, 32>> getFullKey(std::string_view item_key) {
  if (item_key.size() != 32) return errorPerEncryptionKeyWrongLen;
  ASSIGN_OR_RETURN(auto shared, Current(Refs().shared_key)->Get());
  ASSIGN_OR_RETURN(Bytes okm, HkdfSha256(shared, {}, AsBytes(item_key), 32));
  std::array<uint8_t, 32> key{};
  std::copy(okm.begin(), okm.end(), key.begin());
  return key;
}

core::Result<Bytes> readAndCheck(const Bytes& buffer, size_t count, std::string_view field) {
  if (buffer.empty() && count > 0) return core::Error("EOF");
  if (buffer.size() < count) {
    return core::Errorf("Expected to read %d bytes, only read %d for field '%s'", count,
                        buffer.size(), field);
  }
  return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
}

core::Result<Obfuscated> obfuscate(std::string_view, std::string_view clear) {
  if (clear.empty()) return errorEmptyString;
  auto random = Current(Refs().random);
  ASSIGN_OR_RETURN(std::string item_key, random->GetCryptoString(32));
  ASSIGN_OR_RETURN(std::string machine, Current(Refs().machine_id)->Get());
  ASSIGN_OR_RETURN(auto key, getFullKey(item_key));
  ASSIGN_OR_RETURN(Bytes nonce, random->GetCryptoBytes(kGcmNonceSize));
  if (nonce.size() != kGcmNonceSize)
    return core::Error("cipher: incorrect nonce length given to GCM");
  ASSIGN_OR_RETURN(Bytes sealed, AesGcmSeal(key, nonce, AsBytes(clear), AsBytes(machine)));
  Bytes joined = nonce;
  joined.insert(joined.end(), sealed.begin(), sealed.end());
  return Obfuscated{std::move(item_key),
                    std::string(kObfuscationVersion) + "$" + Base64Encode(joined)};
}

core::Result<std::string> deobfuscate(std::string_view name, std::string_view sealed) {
  size_t dollar = sealed.find('$');
  if (dollar == std::string_view::npos || sealed.find('$', dollar + 1) != std::string_view::npos ||
      sealed.substr(0, dollar) != kObfuscationVersion) {
    return errorWrongObfuscatedFormat;
  }
  ASSIGN_OR_RETURN(Bytes bytes, Base64Decode(sealed.substr(dollar + 1)));
  return deobfuscateV1(name, bytes);
}

core::Result<std::string> openWithItemKey(std::string_view item_key, const Bytes& bytes) {
  ASSIGN_OR_RETURN(auto key, getFullKey(item_key));
  ASSIGN_OR_RETURN(Bytes nonce, readAndCheck(bytes, kGcmNonceSize, "nonce"));
  Bytes rest(bytes.begin() + kGcmNonceSize, bytes.end());
  ASSIGN_OR_RETURN(std::string machine, Current(Refs().machine_id)->Get());
  auto opened = AesGcmOpen(key, nonce, rest, AsBytes(machine));
  if (!opened.ok()) return DecryptError(opened.error());
  return std::string(opened->begin(), opened->end());
}

core::Result<std::string> deobfuscateV1(std::string_view name, const Bytes& bytes) {
  ASSIGN_OR_RETURN(std::string item_key, getSecureItem(ItemKeyName(name)));
  auto opened = openWithItemKey(item_key, bytes);
  if (opened.ok()) return opened;
  // A write of a new value that stopped after replacing the item key leaves the old value with
  // its old item key kept aside: try that one before giving up.
  if (opened.error().Is(decryptError) || opened.error().Is(errorPerEncryptionKeyWrongLen)) {
    auto kept = getSecureItem(KeptItemKeyName(name));
    if (kept.ok() && !kept->empty()) {
      auto again = openWithItemKey(*kept, bytes);
      if (again.ok()) return again;
    }
  }
  return opened;
}

core::Status setSecureItem(std::string_view item, std::string_view value) {
  ASSIGN_OR_RETURN(
      windows::SecureRegKey created,
      windows::CreateSecureRegKey(HKEY_LOCAL_MACHINE, constSettingsSecureRegistryPath(),
                                  KEY_WRITE | KEY_WOW64_64KEY, kSysDataSddl));
  RegKey key(created.key);
  ASSIGN_OR_RETURN(std::string json, JsonQuote(value));
  return internal::SetText(key.get(), item, json);
}

core::Result<std::string> getSecureItem(std::string_view item) {
  RegKey key;
  RETURN_IF_ERROR(internal::OpenKey(constSettingsSecureRegistryPath(), KEY_QUERY_VALUE, key));
  auto raw = internal::QueryValue(key.get(), item);
  if (!raw.ok()) return std::string();
  std::optional<std::string> text = internal::AsText(*raw);
  if (!text || text->empty()) return std::string();
  std::string out;
  RETURN_IF_ERROR(DecodeJson(*text, out));
  return out;
}

core::Status deleteSecureItem(std::string_view item) {
  ASSIGN_OR_RETURN(
      windows::SecureRegKey created,
      windows::CreateSecureRegKey(HKEY_LOCAL_MACHINE, constSettingsSecureRegistryPath(),
                                  KEY_WRITE | KEY_WOW64_64KEY, kSysDataSddl));
  RegKey key(created.key);
  return internal::DeleteValue(key.get(), item);
}

namespace {

using CreateDescriptorFn = SECURITY_STATUS(WINAPI*)(LPCWSTR, DWORD, NCRYPT_DESCRIPTOR_HANDLE*);
using CloseDescriptorFn = SECURITY_STATUS(WINAPI*)(NCRYPT_DESCRIPTOR_HANDLE);
using ProtectSecretFn = SECURITY_STATUS(WINAPI*)(NCRYPT_DESCRIPTOR_HANDLE, DWORD, const BYTE*,
                                                 ULONG, const NCRYPT_ALLOC_PARA*, void*, BYTE**,
                                                 ULONG*);
using UnprotectSecretFn = SECURITY_STATUS(WINAPI*)(NCRYPT_DESCRIPTOR_HANDLE*, DWORD, const BYTE*,
                                                   ULONG, const NCRYPT_ALLOC_PARA*, void*, BYTE**,
                                                   ULONG*);

struct Ncrypt {
  CreateDescriptorFn create = nullptr;
  CloseDescriptorFn close = nullptr;
  ProtectSecretFn protect = nullptr;
  UnprotectSecretFn unprotect = nullptr;
};

// Looked up on every call: the module's presence is the machine's, and cheap to ask.
std::optional<Ncrypt> FindNcrypt() {
  HMODULE module = LoadLibraryExW(WSTR("ncrypt.dll"), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return std::nullopt;
  Ncrypt n;
  n.protect = winapi::ProcAs<ProtectSecretFn>(GetProcAddress(module, "NCryptProtectSecret"));
  n.unprotect = winapi::ProcAs<UnprotectSecretFn>(GetProcAddress(module, "NCryptUnprotectSecret"));
  n.create = winapi::ProcAs<CreateDescriptorFn>(
      GetProcAddress(module, "NCryptCreateProtectionDescriptor"));
  n.close =
      winapi::ProcAs<CloseDescriptorFn>(GetProcAddress(module, "NCryptCloseProtectionDescriptor"));
  if (n.protect == nullptr || n.unprotect == nullptr || n.create == nullptr || n.close == nullptr) {
    return std::nullopt;
  }
  return n;
}

Bytes TakeLocal(BYTE* data, size_t size) {
  Bytes out(data, data + size);
  LocalFree(data);
  return out;
}

}  // namespace

core::Result<Bytes> ProtectData(const std::string& data) {
  if (auto n = FindNcrypt()) {
    NCRYPT_DESCRIPTOR_HANDLE descriptor = nullptr;
    SECURITY_STATUS st = n->create(WSTR("LOCAL=user"), 0, &descriptor);
    if (st != ERROR_SUCCESS) return winapi::SystemError(static_cast<uint32_t>(st));
    BYTE* blob = nullptr;
    ULONG size = 0;
    st = n->protect(descriptor, NCRYPT_SILENT_FLAG, reinterpret_cast<const BYTE*>(data.data()),
                    static_cast<ULONG>(data.size()), nullptr, nullptr, &blob, &size);
    n->close(descriptor);
    if (st != ERROR_SUCCESS) return winapi::SystemError(static_cast<uint32_t>(st));
    return TakeLocal(blob, size);
  }
  DATA_BLOB in{static_cast<DWORD>(data.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(data.data()))};
  DATA_BLOB out{};
  SetLastError(0);
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return winapi::SystemError(GetLastError());
  }
  return TakeLocal(out.pbData, out.cbData);
}

core::Result<std::string> UnprotectData(const Bytes& blob) {
  if (auto n = FindNcrypt()) {
    BYTE* data = nullptr;
    ULONG size = 0;
    SECURITY_STATUS st =
        n->unprotect(nullptr, NCRYPT_SILENT_FLAG, blob.data(), static_cast<ULONG>(blob.size()),
                     nullptr, nullptr, &data, &size);
    if (st != ERROR_SUCCESS) return winapi::SystemError(static_cast<uint32_t>(st));
    Bytes b = TakeLocal(data, size);
    return std::string(b.begin(), b.end());
  }
  DATA_BLOB in{static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
  DATA_BLOB out{};
  SetLastError(0);
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    return winapi::SystemError(GetLastError());
  }
  Bytes b = TakeLocal(out.pbData, out.cbData);
  return std::string(b.begin(), b.end());
}

}  // namespace settings
