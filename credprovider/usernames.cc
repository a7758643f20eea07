// The tile's user-name forms: a bare name made a principal name on a domain-joined computer,
// the split into user, domain and principal name for the logon, and the title's display form.
#include "credprovider/credential.h"
#include "credprovider/debug_log.h"
#include "credprovider/util.h"

namespace credprovider {
namespace {

bool IsADJoined() {
  LPWSTR name = nullptr;
  NETSETUP_JOIN_STATUS status = NetSetupUnknownStatus;
  NET_API_STATUS result = NetGetJoinInformation(nullptr, &name, &status);
  if (name != nullptr) NetApiBufferFree(name);
  if (result != NERR_Success) {
    LOG_VERBOSE("IsADJoined", "Failed to check if machine is AD joined: %d", result);
    return false;
  }
  if (status != NetSetupDomainName) return false;
  LOG_VERBOSE("IsADJoined", "Machine is AD joined");
  return true;
}

// The computer's DNS domain; false when it cannot be read.
bool DnsDomain(WString& out) {
  WCHAR buffer[MAX_PATH + 1] = {};
  DWORD size = MAX_PATH;
  if (!GetComputerNameExW(ComputerNameDnsDomain, buffer, &size)) return false;
  out = buffer;
  return true;
}

PWSTR Copy(const WString& text) {
  PWSTR out = nullptr;
  SHStrDupW(text.c_str(), &out);
  return out;
}

}  // namespace

WString MfaCredential::NormalizeUsername(const WString& name) {
  {
    std::lock_guard lock(m_lock);
    if (AutoRdpLogin || m_autoMagicPwLogin) return name;
  }
  if (name.find_first_of(WSTR("\\@")) != WString::npos) return name;
  if (!IsADJoined()) return name;
  WString domain;
  if (!DnsDomain(domain) || domain.empty()) return name;
  WString result = name + WSTR("@") + domain;
  LOG_VERBOSE("MfaCredential::NormalizeUsername",
              "Normalized username from '%s' to '%s' on domain '%s'", name.c_str(), result.c_str(),
              domain.c_str());
  return result;
}

void MfaCredential::ParseUsername(PWSTR* user, PWSTR* domain, PWSTR* upn) {
  if (user != nullptr) *user = nullptr;
  if (domain != nullptr) *domain = nullptr;
  if (upn != nullptr) *upn = nullptr;
  WString name = UserName();
  WString u, d, p;
  size_t slash = name.find(WCHAR{'\\'});
  if (slash != WString::npos) {
    u = name.substr(slash + 1);
    d = name.substr(0, slash);
    p = u + WSTR("@") + d;
  } else if (name.find(WCHAR{'@'}) != WString::npos) {
    u = name;
    p = name;
  } else {
    // A local account: its domain is this computer, whether or not the DNS domain can be read.
    u = name;
    d = Util::GetComputerNetbiosName();
    p = name + WSTR("@") + d;
  }
  LOG_VERBOSE("MfaCredential::ParseUsername",
              "Translated username from '%s' to '%s' on domain '%s', upn '%s'", name.c_str(),
              u.c_str(), d.c_str(), p.c_str());
  if (upn != nullptr) *upn = Copy(p);
  if (user != nullptr) *user = Copy(u);
  if (domain != nullptr && !d.empty()) *domain = Copy(d);
}

WString MfaCredential::DisplayName(const WString& name) {
  if (name.size() >= 2 && name.compare(0, 2, WSTR(".\\")) == 0) return name.substr(2);
  return name;
}

}  // namespace credprovider
