#include "vesk/cert.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <mutex>
#include <vector>

#include "pkcs12ext/pkcs12.h"
#include "platform/logging/logging.h"
#include "platform/osapi/osapi.h"
#include "settings/store.h"
#include "vesk/records.h"
#include "vesk/resource.h"
#include "vesk/text.h"

namespace vesk {
namespace {

bool IsCa(const X509* certificate) {
  return (X509_get_extension_flags(const_cast<X509*>(certificate)) & EXFLAG_CA) != 0;
}

std::string EscapeValue(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    bool escape = false;
    switch (c) {
      case ',':
      case '+':
      case '"':
      case '\\':
      case '<':
      case '>':
      case ';':
        escape = true;
        break;
      case ' ':
        escape = i == 0 || i == value.size() - 1;
        break;
      case '#':
        escape = i == 0;
        break;
      default:
        break;
    }
    if (escape) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// A user's registry root, released on every way out.
class SettingContext {
 public:
  SettingContext(platformInterface& platform, std::unique_ptr<browserSetContext> context)
      : platform_(platform), context_(std::move(context)) {}
  SettingContext(const SettingContext&) = delete;
  SettingContext& operator=(const SettingContext&) = delete;
  ~SettingContext() { platform_.DestroyVeskSettingContext(*context_); }
  browserSetContext& get() { return *context_; }

 private:
  platformInterface& platform_;
  std::unique_ptr<browserSetContext> context_;
};

std::mutex g_hook_mu;
testing::RefreshHook& Hook() {
  static testing::RefreshHook* hook = new testing::RefreshHook;  // guarded by g_hook_mu
  return *hook;
}

core::Status refresh(const std::shared_ptr<rest::CloudClient>& client, const std::string& name) {
  if (!IsFeatureEnable() || !IsSupportedPlatform()) return core::Ok();
  SetResource(name, std::nullopt);
  if (!client) return core::Ok();
  ASSIGN_OR_RETURN(rest::VeskHostInfo host, client->GetVeskHostInfo());
  // Checked before anything is written for it: an empty name would make the Chrome rule's
  // pattern "https://" alone.
  if (!IsUsableHostName(host.HostName)) {
    return core::Errorf("The vesk host name from the cloud is no host name: %q", host.HostName);
  }
  logging::Debugf("Vesk host name: %v", host.HostName);
  ASSIGN_OR_RETURN(bool changed, isIssuerChanged(host.Issuer));
  if (changed) {
    logging::Debugf("Tenant vesk issuer is change, all vesk user need to reissue the certificate");
    (void)removeAll();
  }
  if (!GetRecordByName(name).empty()) {
    logging::Debugf("The user '%v' has already installed vesk", name);
    return core::Ok();
  }
  VeskResource resource;
  resource.Hostname = host.HostName;
  ASSIGN_OR_RETURN(std::string bundle,
                   client->GetVeskCert(osapi::GetDeviceID(), resource.CertPass));
  resource.VeskP12.assign(bundle.begin(), bundle.end());
  SetResource(name, std::move(resource));
  logging::Debugf("Set vesk resource for username '%v'", name);
  return core::Ok();
}

}  // namespace

std::string SubjectText(const X509* certificate) {
  struct Type {
    int nid;
    const char* name;
  };
  static const Type kTypes[] = {
      {NID_countryName, "C"},
      {NID_stateOrProvinceName, "ST"},
      {NID_localityName, "L"},
      {NID_streetAddress, "STREET"},
      {NID_postalCode, "POSTALCODE"},
      {NID_organizationName, "O"},
      {NID_organizationalUnitName, "OU"},
      {NID_commonName, "CN"},
      {NID_serialNumber, "SERIALNUMBER"},
  };
  const X509_NAME* subject = X509_get_subject_name(certificate);
  std::vector<std::string> components;
  for (const Type& type : kTypes) {
    std::string component;
    for (int i = 0; i < X509_NAME_entry_count(subject); ++i) {
      const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
      if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) != type.nid) continue;
      unsigned char* utf8 = nullptr;
      int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
      if (n < 0) continue;  // a value that is no text is left out
      std::string value(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
      OPENSSL_free(utf8);
      if (!component.empty()) component += '+';
      component += std::string(type.name) + "=" + EscapeValue(value);
    }
    if (!component.empty()) components.push_back(component);
  }
  std::string text;
  for (auto it = components.rbegin(); it != components.rend(); ++it) {
    if (!text.empty()) text += ',';
    text += *it;
  }
  return text;
}

std::string getIssuerName(std::string_view subject) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  for (size_t at = subject.find("CN"); at != std::string_view::npos;
       at = subject.find("CN", at + 1)) {
    size_t i = at + 2;
    while (i < subject.size() && blank(subject[i])) ++i;
    if (i == subject.size() || subject[i] != '=') continue;
    ++i;
    while (i < subject.size() && blank(subject[i])) ++i;
    size_t end = subject.find_first_of("\r\n", i);
    return std::string(subject.substr(i, end == std::string_view::npos ? end : end - i));
  }
  return std::string(subject);
}

core::Status UpdateUserResource(const std::shared_ptr<rest::CloudClient>& client,
                                const std::string& name) {
  {
    std::lock_guard lock(g_hook_mu);
    if (Hook()) Hook()(client.get(), name);
  }
  try {
    return refresh(client, name);
  } catch (const std::exception& e) {
    logging::Errorf("Catching error %v", e.what());
  } catch (...) {
    logging::Errorf("Catching error %v", "unknown exception");
  }
  return core::Ok();
}

core::Result<bool> isIssuerChanged(const std::string& issuer) {
  ASSIGN_OR_RETURN(std::string thumbprint, ReadTextSetting(kCaThumbprintSetting));
  if (thumbprint.empty()) return false;
  platformInterface* platform = PlatformInstance();
  if (platform == nullptr) return false;
  auto ca = platform->GetCA(thumbprint);
  if (!ca.ok()) return ca.error();
  if (!*ca) return true;
  return AsciiLower(SubjectText((*ca)->x509.get())) != AsciiLower(issuer);
}

core::Status removeAll() {
  ASSIGN_OR_RETURN(std::vector<recordData> records, getRecordFromSetting());
  for (const recordData& record : records) {
    logging::Debugf("removing user vesk setting '%v'", record.userIdentifier);
    removeUserFeature(record.userIdentifier, record.thumbprint);
  }
  std::string thumbprint = ReadTextSetting(kCaThumbprintSetting).value_or("");
  if (!thumbprint.empty()) {
    logging::Debugf("Removing old CA");
    platformInterface* platform = PlatformInstance();
    if (platform != nullptr) {
      if (auto st = platform->RemoveCA(thumbprint); !st.ok()) {
        logging::Warnf("There is a problem for CA '%v'. Reason: %v", thumbprint, st.error());
      }
    }
    (void)settings::SetSetting(kCaThumbprintSetting, false, std::string());
  }
  return core::Ok();
}

core::Result<VeskCertInfo> AnalysisVeskPkcs12(std::span<const uint8_t> bundle,
                                              const std::string& password) {
  ASSIGN_OR_RETURN(pkcs12ext::Bundle decoded, pkcs12ext::Decode(bundle, password));
  VeskCertInfo info;
  for (Certificate& certificate : decoded.certificates) {
    if (IsCa(certificate.x509.get())) {
      info.CAThumbprint = GetThumbprint(certificate);
      info.CASubjectName = SubjectText(certificate.x509.get());
      info.CACert = std::move(certificate);
    } else {
      info.VeskThumbprint = GetThumbprint(certificate);
    }
  }
  return info;
}

core::Status ApplySystemCertificate(const VeskCertInfo& info) {
  // Checked first: a bundle without a CA must not take the installed one away.
  if (!info.CACert) return core::Error("no CA certificate in the vesk bundle");
  platformInterface* platform = PlatformInstance();
  if (platform == nullptr) return core::Ok();
  ASSIGN_OR_RETURN(std::string installed, ReadTextSetting(kCaThumbprintSetting));
  if (!installed.empty() && installed != info.CAThumbprint) {
    logging::Debugf("Removing old CA that not the same as cloud");
    if (auto st = platform->RemoveCA(installed); !st.ok()) {
      logging::Errorf("Cannot remove the previous CA. Skipping this removal. Reason: %v",
                      st.error());
    }
  } else if (!installed.empty()) {
    logging::Debugf("Reinstall CA");
  }
  RETURN_IF_ERROR(platform->InstallCA(&*info.CACert));
  RETURN_IF_ERROR(settings::SetSetting(kCaThumbprintSetting, false, info.CAThumbprint));
  logging::Debugf("Install CA certificate successfully");
  return core::Ok();
}

core::Status ApplySetting(const std::string& uid, const std::string& hostname,
                          const std::string& caSubject) {
  platformInterface* platform = PlatformInstance();
  if (platform == nullptr) return core::Ok();
  ASSIGN_OR_RETURN(std::unique_ptr<browserSetContext> created,
                   platform->CreateVeskSettingContext(uid));
  SettingContext context(*platform, std::move(created));
  veskConfigSetting setting(hostname, getIssuerName(caSubject));
  if (auto st = platform->AddGoggleBrowserSettings(context.get(), setting); !st.ok()) {
    logging::Errorf("Fails to add google browser settings. Skipping ... reason: %v", st.error());
  }
  if (auto st = platform->AddPlatformRelatedBroswerSettings(context.get(), setting); !st.ok()) {
    logging::Errorf("Fails to add platform related browser settings. Skipping ... reason: %v",
                    st.error());
  }
  return core::Ok();
}

void removeSetting(const std::string& uid) {
  platformInterface* platform = PlatformInstance();
  if (platform == nullptr) return;
  auto created = platform->CreateVeskSettingContext(uid);
  if (!created.ok()) {
    logging::Warnf("Remove vesk browser setting has problem. Reason %v", created.error());
    return;
  }
  SettingContext context(*platform, std::move(*created));
  veskConfigSetting none;
  if (auto st = platform->RemoveGoggleBrowserSettings(context.get(), none); !st.ok()) {
    logging::Errorf("Fails to remove google browser settings. Skipping ... reason: %v", st.error());
  } else {
    logging::Debugf("Remove google browser settings successfully for user '%v'", uid);
  }
  if (auto st = platform->RemovePlatformRelatedBroswerSettings(context.get(), none); !st.ok()) {
    logging::Errorf("Fails to remove platform related browser settings. Skipping ... reason: %v",
                    st.error());
  } else {
    logging::Debugf("Remove platform related browser settings successfully for user '%v'", uid);
  }
  logging::Debugf("Remove vesk browser setting successfully");
}

void removeUserFeature(const std::string& uid, const std::string& thumbprint) {
  if (platformInterface* platform = PlatformInstance()) {
    if (auto st = platform->RemoveUserCert(uid, thumbprint); !st.ok()) {
      logging::Warnf("Cannot remove the user vesk certifcate '%v'. Reason %v", thumbprint,
                     st.error());
    } else {
      logging::Debugf("Remove user certificate '%v' with thumbprint '%v' successfully", uid,
                      thumbprint);
    }
  }
  removeSetting(uid);
  if (auto st = removeRecord(uid); !st.ok()) {
    logging::Warnf("Cannot remove the user vesk record '%v'. Reason %v", uid, st.error());
  } else {
    logging::Debugf("Removing vesk certificate done. cert thumbprint %v", thumbprint);
  }
}

core::Status RemoveFeature(const std::string& uid, const std::string& thumbprint) {
  removeUserFeature(uid, thumbprint);
  return core::Ok();
}

namespace testing {

void SetUpdateUserResourceHookForTesting(RefreshHook hook) {
  std::lock_guard lock(g_hook_mu);
  Hook() = std::move(hook);
}

}  // namespace testing
}  // namespace vesk
