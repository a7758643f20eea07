// The Windows side of the vesk feature: the machine's "Root" store, the Chrome and Internet
// Explorer settings in a user's registry root, and the user's personal certificate files.
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <vector>

#include "core/format.h"
#include "core/utf.h"
#include "platform/brand/brand.h"
#include "platform/common/native_path.h"
#include "platform/logging/logging.h"
#include "platform/win32.h"
#include "platform/winapi/winapi.h"
#include "platform/windows/hive.h"
#include "platform/windows/regkey.h"
#include "platform/windows/system.h"
#include "vesk/platform.h"
#include "vesk/text.h"

namespace vesk {
namespace {

// The store: the machine's system store "Root".
constexpr winapi::CertStoreType kSystemStoreProvider = 10;  // CERT_STORE_PROV_SYSTEM_W
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

WString Wide(std::string_view text) { return core::Utf8ToUtf16(text); }

std::string Narrow(const WCHAR* units, size_t n) {
  return core::Utf16ToUtf8(WStringView(units, n));
}

// An open store, force-closed at the end of its scope.
class StoreHandle {
 public:
  explicit StoreHandle(HANDLE store) : store_(store) {}
  StoreHandle(const StoreHandle&) = delete;
  StoreHandle& operator=(const StoreHandle&) = delete;
  ~StoreHandle() { CertCloseStore(store_, CERT_CLOSE_STORE_FORCE_FLAG); }
  HANDLE get() const { return store_; }

 private:
  HANDLE store_;
};

core::Result<std::unique_ptr<StoreHandle>> OpenMachineRoot() {
  ASSIGN_OR_RETURN(HANDLE store, winapi::CertOpenStore(kSystemStoreProvider, kEncoding,
                                                       CERT_SYSTEM_STORE_LOCAL_MACHINE, "Root"));
  return std::make_unique<StoreHandle>(store);
}

using Matcher = std::function<core::Result<bool>(PCCERT_CONTEXT)>;
using Action = std::function<core::Status(PCCERT_CONTEXT)>;

// Runs `action` on the first certificate of the machine store that `matcher` accepts. An
// empty store fails (its first enumeration does); no match is no error.
core::Status certMatchAction(const Matcher& matcher, const Action& action) {
  ASSIGN_OR_RETURN(auto store, OpenMachineRoot());
  SetLastError(0);
  PCCERT_CONTEXT context = CertEnumCertificatesInStore(store->get(), nullptr);
  if (context == nullptr) return winapi::RuleZ(true, GetLastError());
  while (context != nullptr) {
    core::Result<bool> matched = matcher(context);
    if (!matched.ok()) {
      CertFreeCertificateContext(context);
      return matched.error();
    }
    if (*matched) break;
    // The enumeration frees the context it is given.
    context = CertEnumCertificatesInStore(store->get(), context);
  }
  if (context == nullptr) return core::Ok();
  core::Status st = action(context);
  CertFreeCertificateContext(context);
  return st;
}

Matcher thumbprintMatcher(const std::string& thumbprint) {
  return [thumbprint](PCCERT_CONTEXT context) -> core::Result<bool> {
    std::array<uint8_t, 20> hash{};
    RETURN_IF_ERROR(winapi::CryptHashCertificate(context, &hash));
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : hash) {
      hex.push_back(kDigits[b >> 4]);
      hex.push_back(kDigits[b & 15]);
    }
    return hex == thumbprint;
  };
}

core::Status installCa(const Certificate* certificate) {
  ASSIGN_OR_RETURN(auto store, OpenMachineRoot());
  (void)winapi::CertControlStore(store->get(), winapi::kCertStoreCtrlAutoResync);
  if (certificate == nullptr || certificate->der.empty()) {
    return core::Error("no CA certificate to install");
  }
  SetLastError(0);
  PCCERT_CONTEXT context = CertCreateCertificateContext(
      kEncoding, certificate->der.data(), static_cast<DWORD>(certificate->der.size()));
  RETURN_IF_ERROR(winapi::RuleZ(context == nullptr, GetLastError()));
  SetLastError(0);
  BOOL added = CertAddCertificateContextToStore(
      store->get(), context, CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES, nullptr);
  DWORD last = GetLastError();
  CertFreeCertificateContext(context);
  return winapi::RuleZ(added == FALSE, last);
}

// ---- registry helpers over one open key

struct ValueName {
  WString name;
  DWORD type = 0;
};

// The key's values with their types; a failure part-way keeps what was read.
std::vector<ValueName> ValueNames(HKEY key) {
  std::vector<ValueName> names;
  std::vector<WCHAR> buffer(16384);
  for (DWORD i = 0;; ++i) {
    DWORD length = static_cast<DWORD>(buffer.size());
    DWORD type = 0;
    if (RegEnumValueW(key, i, buffer.data(), &length, nullptr, &type, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    names.push_back({WString(buffer.data(), length), type});
  }
  return names;
}

core::Result<std::vector<WString>> SubkeyNames(HKEY key) {
  std::vector<WString> names;
  WCHAR buffer[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = 256;
    LSTATUS st = RegEnumKeyExW(key, i, buffer, &length, nullptr, nullptr, nullptr, nullptr);
    if (st == ERROR_NO_MORE_ITEMS) break;
    RETURN_IF_ERROR(winapi::RuleS(static_cast<uint32_t>(st)));
    names.emplace_back(buffer, length);
  }
  return names;
}

// Opens `path` under `root` with full access; `missing` is set (and no error given) when the
// key does not exist.
core::Result<windows::RegKey> OpenExisting(HKEY root, const WString& path, bool* missing) {
  *missing = false;
  auto key = windows::RegKey::Open(root, path, KEY_ALL_ACCESS);
  if (!key.ok() && windows::IsNotFoundError(key.error())) {
    *missing = true;
    return windows::RegKey();
  }
  return key;
}

// ---- Chrome

// "1", "2", ...: the first decimal name not taken.
std::string generateUniqueNumberName(const std::set<std::string>& names) {
  for (uint64_t i = 1;; ++i) {
    std::string candidate = std::to_string(i);
    if (names.count(candidate) == 0) return candidate;
  }
}

core::Status removeAllChromeSetting(HKEY root, const veskConfigSetting& setting) {
  bool missing = false;
  ASSIGN_OR_RETURN(windows::RegKey key, OpenExisting(root, Wide(kChromeKey), &missing));
  if (missing) return core::Ok();
  std::vector<WString> ours;
  for (const ValueName& value : ValueNames(key.get())) {
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) continue;
    std::string text = key.ReadString(value.name.c_str()).value_or("");
    if (setting.CheckGooglePattern(text)) ours.push_back(value.name);
  }
  for (const WString& name : ours) (void)RegDeleteValueW(key.get(), name.c_str());
  return core::Ok();
}

core::Status addChromeSetting(HKEY root, const std::string& entry) {
  ASSIGN_OR_RETURN(windows::RegKey key,
                   windows::RegKey::Create(root, Wide(kChromeKey), KEY_ALL_ACCESS));
  std::set<std::string> names;
  for (const ValueName& value : ValueNames(key.get())) {
    names.insert(Narrow(value.name.data(), value.name.size()));
  }
  std::string name = generateUniqueNumberName(names);
  return key.WriteString(Wide(name).c_str(), entry);
}

// ---- Internet Explorer

constexpr char kDontPrompt[] = "1A04";
constexpr char kDontPromptBackup[] = "1A04_Backup";
constexpr char kTypeValue[] = "Type-Value";

core::Result<bool> checkIEMapCreated(HKEY domains, const WString& name) {
  bool missing = false;
  ASSIGN_OR_RETURN(windows::RegKey key, OpenExisting(domains, name, &missing));
  if (missing) return false;
  auto marker = key.ReadString(Wide(kTypeValue).c_str());
  return marker.ok() && *marker == brand::COMPANY;
}

core::Status removeAllIEZoneMap(HKEY root) {
  bool missing = false;
  ASSIGN_OR_RETURN(windows::RegKey domains, OpenExisting(root, Wide(kZoneDomainsKey), &missing));
  if (missing) return core::Ok();
  ASSIGN_OR_RETURN(std::vector<WString> names, SubkeyNames(domains.get()));
  for (const WString& name : names) {
    core::Result<bool> ours = checkIEMapCreated(domains.get(), name);
    if (!ours.ok()) {
      logging::Warnf("Cannot check Internet explore Zone Map registry %v. Skipping... Reason: %v ",
                     Narrow(name.data(), name.size()), ours.error());
      continue;
    }
    if (*ours) (void)RegDeleteKeyW(domains.get(), name.c_str());
  }
  return core::Ok();
}

core::Status popDontPromptValue(HKEY root) {
  ASSIGN_OR_RETURN(windows::RegKey zone,
                   windows::RegKey::Create(root, Wide(kTrustedZoneKey), KEY_ALL_ACCESS));
  ASSIGN_OR_RETURN(uint32_t saved, zone.ReadDword(Wide(kDontPromptBackup).c_str()));
  RETURN_IF_ERROR(zone.WriteDword(Wide(kDontPrompt).c_str(), saved));
  (void)RegDeleteValueW(zone.get(), Wide(kDontPromptBackup).c_str());
  return core::Ok();
}

core::Status pushDontPromptValue(HKEY root, uint32_t value) {
  ASSIGN_OR_RETURN(windows::RegKey zone,
                   windows::RegKey::Create(root, Wide(kTrustedZoneKey), KEY_ALL_ACCESS));
  uint32_t earlier = zone.ReadDword(Wide(kDontPrompt).c_str()).value_or(0);
  RETURN_IF_ERROR(zone.WriteDword(Wide(kDontPrompt).c_str(), value));
  (void)zone.WriteDword(Wide(kDontPromptBackup).c_str(), earlier);
  return core::Ok();
}

void removeIESetting(HKEY root) {
  if (auto st = removeAllIEZoneMap(root); !st.ok()) {
    logging::Warnf("Cannot remove IE Zone Map registry. Skipping removal... Reason: %v ",
                   st.error());
  }
  if (auto st = popDontPromptValue(root); !st.ok()) {
    logging::Warnf("Cannot assign IE 'don't prompt' settings. Skipping removal... Reason: %v ",
                   st.error());
  }
}

core::Status addIESetting(HKEY root, const veskConfigSetting& setting) {
  if (auto st = pushDontPromptValue(root, 0); !st.ok()) {
    logging::Warnf("Cannot assign IE 'don't prompt' settings. Skipping removal... Reason: %v ",
                   st.error());
  }
  // The host name comes from the cloud: it must name one key right under Domains ("\0x"
  // would name Domains itself).
  const std::string& host = setting.Hostname();
  if (!IsUsableHostName(host)) return core::Errorf("Invalid vesk host name %q", host);
  ASSIGN_OR_RETURN(windows::RegKey key,
                   windows::RegKey::Create(root, Wide(std::string(kZoneDomainsKey) + "\\" + host),
                                           KEY_ALL_ACCESS));
  if (auto st = key.WriteDword(WSTR("https"), 2); !st.ok()) {
    logging::Warnf("Cannot set IE Map Key '%v' settings. Skipping removal... Reason: %v ", "https",
                   st.error());
  }
  if (auto st = key.WriteString(Wide(kTypeValue).c_str(), std::string(brand::COMPANY)); !st.ok()) {
    logging::Warnf("Cannot set IE Map Key '%v' settings. Skipping removal... Reason: %v ",
                   kTypeValue, st.error());
  }
  return core::Ok();
}

// ---- the user's certificate files

// True when a folder on the way from the profile down to `folder` is a link: the service must
// not be led out of the user's profile by a link the user made.
bool LeadsThroughLink(const std::filesystem::path& profile, const std::filesystem::path& folder) {
  std::filesystem::path at = profile;
  std::error_code ec;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec))) return true;
  for (const auto& part : folder.lexically_relative(profile)) {
    if (part.empty() || part == ".") continue;
    at /= part;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec))) return true;
  }
  return false;
}

}  // namespace

bool IsUsableHostName(std::string_view host) {
  return !host.empty() && host.find_first_of(std::string_view("\\\0", 2)) == std::string::npos;
}

core::Result<Certificate> ParseCertificate(std::span<const uint8_t> der) {
  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (x == nullptr) return core::Error("x509: malformed certificate");
  pkcs12ext::X509Ptr parsed(x);
  if (p != der.data() + der.size()) return core::Error("x509: trailing data");
  Certificate certificate;
  certificate.der.assign(der.begin(), der.end());
  certificate.x509 = std::move(parsed);
  return certificate;
}

std::string veskConfigSetting::GenerateGoogleJson() const {
  nlohmann::ordered_json entry;
  entry["_company"] = std::string(brand::COMPANY);
  entry["filter"]["ISSUER"]["CN"] = issuer_;
  entry["pattern"] = "https://" + hostname_;
  return entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool veskConfigSetting::CheckGooglePattern(std::string_view text) const {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    logging::Debugf("Google Chrome policy has non-json format string. Skipping -%s", text);
    return false;
  }
  auto company = j.find("_company");
  return company != j.end() && company->is_string() &&
         company->get<std::string>() == brand::COMPANY;
}

core::Status platformConcrete::AddGoggleBrowserSettings(browserSetContext& context,
                                                        const veskConfigSetting& setting) {
  RETURN_IF_ERROR(removeAllChromeSetting(context.Root(), setting));
  return addChromeSetting(context.Root(), setting.GenerateGoogleJson());
}

core::Status platformConcrete::AddPlatformRelatedBroswerSettings(browserSetContext& context,
                                                                 const veskConfigSetting& setting) {
  removeIESetting(context.Root());
  return addIESetting(context.Root(), setting);
}

core::Result<std::unique_ptr<browserSetContext>> platformConcrete::CreateVeskSettingContext(
    const std::string& uid) {
  auto context = std::make_unique<browserSetContext>();
  // A failed load releases what it took when the context goes.
  RETURN_IF_ERROR(context->userRegistry.Load(uid));
  return context;
}

void platformConcrete::DestroyVeskSettingContext(browserSetContext& context) {
  context.userRegistry.Dispose();
}

core::Result<std::optional<Certificate>> platformConcrete::GetCA(const std::string& thumbprint) {
  std::optional<Certificate> found;
  RETURN_IF_ERROR(
      certMatchAction(thumbprintMatcher(thumbprint), [&](PCCERT_CONTEXT context) -> core::Status {
        ASSIGN_OR_RETURN(Certificate certificate,
                         ParseCertificate({context->pbCertEncoded, context->cbCertEncoded}));
        found = std::move(certificate);
        return core::Ok();
      }));
  return found;
}

core::Status platformConcrete::InstallCA(const Certificate* certificate) {
  return installCa(certificate);
}

bool platformConcrete::IsSupportedPlatform() { return windows::IsWorkstation(); }

core::Status platformConcrete::RemoveCA(const std::string& thumbprint) {
  return certMatchAction(thumbprintMatcher(thumbprint), [](PCCERT_CONTEXT context) -> core::Status {
    ASSIGN_OR_RETURN(const void* duplicate, winapi::CertDuplicateCertificateContext(context));
    return winapi::CertDeleteCertificateFromStore(duplicate);
  });
}

core::Status platformConcrete::RemoveGoggleBrowserSettings(browserSetContext& context,
                                                           const veskConfigSetting& setting) {
  return removeAllChromeSetting(context.Root(), setting);
}

core::Status platformConcrete::RemovePlatformRelatedBroswerSettings(browserSetContext& context,
                                                                    const veskConfigSetting&) {
  removeIESetting(context.Root());
  return core::Ok();
}

core::Status platformConcrete::RemoveUserCert(const std::string& uid,
                                              const std::string& thumbprint) {
  ASSIGN_OR_RETURN(std::string profile, windows::FindUserProfilePath(uid));
  // Without a profile there is no folder of the user's: a relative path would name one of
  // the service's own.
  if (profile.empty()) return core::Errorf("No profile for the user %s", uid);
  std::string folder = profile;
  if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
  folder += kUserCertificatesFolder;
  const std::filesystem::path native = common::NativePath(folder);
  std::error_code ec;
  auto status = std::filesystem::status(native, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    return winapi::SystemError(ERROR_PATH_NOT_FOUND)
        .WithText(core::Format("%s: %s", folder, winapi::SystemError(ERROR_PATH_NOT_FOUND).text()));
  }
  if (LeadsThroughLink(common::NativePath(profile), native)) {
    return core::Errorf("%s leads through a link; its files are left alone", folder);
  }
  ASSIGN_OR_RETURN(std::vector<std::string> files, windows::GetSubFiles(folder, false));
  for (const std::string& name : files) {
    if (AsciiLower(name) == AsciiLower(thumbprint))
      std::filesystem::remove(common::NativePath(folder + name), ec);
  }
  return core::Ok();
}

}  // namespace vesk
