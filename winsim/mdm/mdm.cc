#include "winsim/mdm/mdm.h"

#include <openssl/evp.h>

#include <cstring>
#include <optional>
#include <string>

#include "core/utf.h"
#include "winsim/core/kernel.h"
#include "winsim/mdm/api.h"
#include "winsim/registry/api.h"

namespace winsim {
namespace {

// MDM answers of the machine. A key that cannot be opened reads as all defaults.
class MdmState {
 public:
  explicit MdmState(REGSAM access) {
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMdmKey, 0, nullptr, 0, access, nullptr, &key_,
                        nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
    }
  }
  ~MdmState() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  MdmState(const MdmState&) = delete;
  MdmState& operator=(const MdmState&) = delete;

  bool writable() const { return key_ != nullptr; }

  std::optional<DWORD> Dword(const char16_t* name) const {
    DWORD value = 0, size = sizeof value, type = 0;
    if (key_ == nullptr ||
        RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD) {
      return std::nullopt;
    }
    return value;
  }

  std::optional<std::u16string> String(const char16_t* name) const {
    DWORD size = 0, type = 0;
    if (key_ == nullptr ||
        RegQueryValueExW(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
      return std::nullopt;
    }
    std::u16string text(size / sizeof(char16_t), u'\0');
    if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    text.resize(size / sizeof(char16_t));
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    return text;
  }

  LSTATUS SetString(const char16_t* name, const std::u16string& text) {
    return RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  }
  void Delete(const char16_t* name) { RegDeleteValueW(key_, name); }

 private:
  HKEY key_ = nullptr;
};

// A scripted result for a procedure, when the machine has one.
std::optional<HRESULT> Scripted(const MdmState& state, const char16_t* name) {
  auto v = state.Dword(name);
  if (!v || *v == 0) return std::nullopt;
  return static_cast<HRESULT>(*v);
}

std::u16string Sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::u16string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += static_cast<char16_t>(hex[digest[i] >> 4]);
    out += static_cast<char16_t>(hex[digest[i] & 15]);
  }
  return out;
}

constexpr HRESULT kAlreadyEnrolled = static_cast<HRESULT>(0x8018000a);
constexpr HRESULT kInvalidOperation = static_cast<HRESULT>(0x8018001b);

}  // namespace

bool MdmModulePresent() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Winsim", 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  DWORD value = 0, size = sizeof value, type = 0;
  LSTATUS st =
      RegQueryValueExW(key, u"MdmPresent", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return st == ERROR_SUCCESS && type == REG_DWORD && value != 0;
}

}  // namespace winsim

extern "C" {

HRESULT WINAPI RegisterDeviceWithManagement(LPCWSTR upn, LPCWSTR service_uri,
                                            LPCWSTR access_token) {
  if (upn == nullptr || service_uri == nullptr || access_token == nullptr) return E_INVALIDARG;
  winsim::MdmState state(KEY_ALL_ACCESS);
  if (!state.writable()) return E_ACCESSDENIED;
  if (auto r = winsim::Scripted(state, u"RegisterResult")) return *r;
  if (state.String(u"RegisteredUpn")) return winsim::kAlreadyEnrolled;
  state.SetString(u"ServiceUri", service_uri);
  state.SetString(u"AccessTokenHash", winsim::Sha256Hex(core::Utf16ZToUtf8(access_token)));
  if (state.SetString(u"RegisteredUpn", upn) != ERROR_SUCCESS) return E_FAIL;
  return S_OK;
}

HRESULT WINAPI UnregisterDeviceWithManagement(LPCWSTR enrollment_id) {
  winsim::MdmState state(KEY_ALL_ACCESS);
  if (!state.writable()) return E_ACCESSDENIED;
  if (auto r = winsim::Scripted(state, u"UnregisterResult")) return *r;
  // One enrollment per machine here: a given id must be a real text, and null means all.
  if (enrollment_id != nullptr && enrollment_id[0] == 0) return E_INVALIDARG;
  if (!state.String(u"RegisteredUpn")) return winsim::kInvalidOperation;
  state.Delete(u"RegisteredUpn");
  state.Delete(u"ServiceUri");
  state.Delete(u"AccessTokenHash");
  return S_OK;
}

HRESULT WINAPI IsManagementRegistrationAllowed(BOOL* allowed) {
  if (allowed == nullptr) return E_INVALIDARG;
  winsim::MdmState state(KEY_QUERY_VALUE);
  if (auto r = winsim::Scripted(state, u"AllowedResult")) return *r;
  *allowed = state.Dword(u"Allowed").value_or(1) != 0 ? TRUE : FALSE;
  return S_OK;
}

HRESULT WINAPI IsDeviceRegisteredWithManagement(BOOL* registered, DWORD upn_chars, LPWSTR upn) {
  if (registered == nullptr) return E_INVALIDARG;
  winsim::MdmState state(KEY_QUERY_VALUE);
  if (auto r = winsim::Scripted(state, u"RegisteredResult")) return *r;
  auto name = state.String(u"RegisteredUpn");
  if (!name) {
    *registered = FALSE;
    return S_OK;
  }
  if (upn == nullptr || upn_chars < name->size() + 1) {
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(upn, name->c_str(), (name->size() + 1) * sizeof(char16_t));
  *registered = TRUE;
  return S_OK;
}

}  // extern "C"
