// The Windows facilities of the vesk feature behind one interface: the machine's trusted root
// store for the tenant's vesk CA, a user's own registry root for the browser settings (also
// when the user is not logged on), and the user's personal certificate file in the profile.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "pkcs12ext/pkcs12.h"
#include "platform/win32.h"
#include "platform/windows/hive.h"

namespace vesk {

// A parsed X.509 certificate with its DER encoding.
using Certificate = pkcs12ext::Certificate;

// One DER certificate, parsed; trailing bytes are refused.
core::Result<Certificate> ParseCertificate(std::span<const uint8_t> der);

// Whether a vesk host name from the cloud can name the host's one key under the zone map's
// Domains and the Chrome rule's pattern: not empty, no "\", no NUL (which would end the
// key's name early).
bool IsUsableHostName(std::string_view host);

// What the browser settings name: the vesk host and the common name of the tenant's CA.
class veskConfigSetting {
 public:
  veskConfigSetting() = default;
  veskConfigSetting(std::string hostname, std::string issuer)
      : hostname_(std::move(hostname)), issuer_(std::move(issuer)) {}

  // The Chrome auto-selection rule, compact, members in this order:
  // {"_company":COMPANY,"filter":{"ISSUER":{"CN":issuer}},"pattern":"https://"+hostname}.
  std::string GenerateGoogleJson() const;
  // Whether a Chrome rule is one of this system's: a JSON object whose "_company" is the text
  // COMPANY (case counts). The setting's own fields play no part.
  bool CheckGooglePattern(std::string_view text) const;
  const std::string& Hostname() const { return hostname_; }
  const std::string& Issuer() const { return issuer_; }

 private:
  std::string hostname_;
  std::string issuer_;
};

// A user's registry root for one group of browser operations.
struct browserSetContext {
  windows::UserRegistry userRegistry;
  // The user's key under HKEY_USERS when the user is logged on, else the loaded hive's root.
  HKEY Root() const { return userRegistry.Key(); }
};

class platformInterface {
 public:
  virtual ~platformInterface() = default;
  virtual core::Status AddGoggleBrowserSettings(browserSetContext& context,
                                                const veskConfigSetting& setting) = 0;
  virtual core::Status AddPlatformRelatedBroswerSettings(browserSetContext& context,
                                                         const veskConfigSetting& setting) = 0;
  virtual core::Result<std::unique_ptr<browserSetContext>> CreateVeskSettingContext(
      const std::string& uid) = 0;
  // Closes the key, unloads a hive the context loaded and gives the privileges back.
  virtual void DestroyVeskSettingContext(browserSetContext& context) = 0;
  // None, and no error, when no certificate of the store has the thumbprint.
  virtual core::Result<std::optional<Certificate>> GetCA(const std::string& thumbprint) = 0;
  // Null: there is no certificate to install, which fails.
  virtual core::Status InstallCA(const Certificate* certificate) = 0;
  virtual bool IsSupportedPlatform() = 0;
  virtual core::Status RemoveCA(const std::string& thumbprint) = 0;
  virtual core::Status RemoveGoggleBrowserSettings(browserSetContext& context,
                                                   const veskConfigSetting& setting) = 0;
  virtual core::Status RemovePlatformRelatedBroswerSettings(browserSetContext& context,
                                                            const veskConfigSetting& setting) = 0;
  virtual core::Status RemoveUserCert(const std::string& uid, const std::string& thumbprint) = 0;
};

// The Windows implementation. Every store handle and registry key an operation opens is
// closed before it returns.
class platformConcrete : public platformInterface {
 public:
  core::Status AddGoggleBrowserSettings(browserSetContext& context,
                                        const veskConfigSetting& setting) override;
  core::Status AddPlatformRelatedBroswerSettings(browserSetContext& context,
                                                 const veskConfigSetting& setting) override;
  core::Result<std::unique_ptr<browserSetContext>> CreateVeskSettingContext(
      const std::string& uid) override;
  void DestroyVeskSettingContext(browserSetContext& context) override;
  core::Result<std::optional<Certificate>> GetCA(const std::string& thumbprint) override;
  core::Status InstallCA(const Certificate* certificate) override;
  bool IsSupportedPlatform() override;
  core::Status RemoveCA(const std::string& thumbprint) override;
  core::Status RemoveGoggleBrowserSettings(browserSetContext& context,
                                           const veskConfigSetting& setting) override;
  core::Status RemovePlatformRelatedBroswerSettings(browserSetContext& context,
                                                    const veskConfigSetting& setting) override;
  core::Status RemoveUserCert(const std::string& uid, const std::string& thumbprint) override;
};

// Where the settings live, relative to the user's root.
inline constexpr char kChromeKey[] =
    "Software\\Policies\\Google\\Chrome\\AutoSelectCertificateForUrls";
inline constexpr char kZoneDomainsKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Domains";
inline constexpr char kTrustedZoneKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\2";
// The user's personal certificate files, below the profile folder.
inline constexpr char kUserCertificatesFolder[] =
    "AppData\\Roaming\\Microsoft\\SystemCertificates\\My\\Certificates\\";

}  // namespace vesk
