// The vesk certificate flow: at a user's logon the cloud's bundle for the user becomes the
// pending bundle; when the user's session asks for it, the tenant's CA goes into the machine's
// trusted root store and the user's browsers are set to present the certificate to the vesk
// host; the user's setup is removed on request, on redelivery, or for every user when the
// tenant's CA changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "rest/cloudclient_interface.h"
#include "vesk/platform.h"

namespace vesk {

struct VeskCertInfo {
  std::string VeskThumbprint;  // the last certificate of the bundle that is not a CA
  std::string CAThumbprint;    // the last one whose basic constraints mark it a CA
  std::string CASubjectName;   // that CA's subject text
  std::optional<Certificate> CACert;
};

// The refresh at a successful logon of `name`; `client` is the cloud client of the user's own
// token, or null when the logon gave none. Failures are the caller's to log; the logon goes on.
core::Status UpdateUserResource(const std::shared_ptr<rest::CloudClient>& client,
                                const std::string& name);
core::Result<VeskCertInfo> AnalysisVeskPkcs12(std::span<const uint8_t> bundle,
                                              const std::string& password);
// Installs the bundle's CA (in place of an earlier vesk CA) and records its thumbprint.
core::Status ApplySystemCertificate(const VeskCertInfo& info);
// The Chrome and Internet Explorer settings in the registry of the user `uid` (a SID text).
// Only opening the user's registry can fail; the settings' own failures are logged.
core::Status ApplySetting(const std::string& uid, const std::string& hostname,
                          const std::string& caSubject);
// Removes the user's certificate file, browser settings and record; every step runs.
core::Status RemoveFeature(const std::string& uid, const std::string& thumbprint);

// Inside the flow; here for the tests and the fuzz target.
core::Result<bool> isIssuerChanged(const std::string& issuer);
core::Status removeAll();
void removeUserFeature(const std::string& uid, const std::string& thumbprint);
void removeSetting(const std::string& uid);
// What follows the first "CN", blanks, "=" and blanks, to the end of the line; the whole
// text when there is no such match.
std::string getIssuerName(std::string_view subject);
// The certificate's subject in the manner of RFC 2253, from C, ST, L, STREET, POSTALCODE, O,
// OU, CN and SERIALNUMBER only, written last first: "CN=...,OU=...,O=...,...".
std::string SubjectText(const X509* certificate);

namespace testing {
// Called with each refresh's client (null for none) and user name as the refresh begins; null
// removes it.
using RefreshHook = std::function<void(const rest::CloudClient* client, const std::string& name)>;
void SetUpdateUserResourceHookForTesting(RefreshHook hook);
}  // namespace testing

}  // namespace vesk
