#include "vesk/resource.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <vector>

#include "core/utf.h"
#include "platform/logging/logging.h"
#include "platform/osapi/osapi.h"
#include "platform/win32.h"
#include "platform/winapi/winapi.h"
#include "settings/store.h"
#include "vesk/text.h"

namespace vesk {
namespace {

std::string ComputerName(COMPUTER_NAME_FORMAT format) {
  WCHAR buffer[256];
  DWORD size = 256;
  if (!GetComputerNameExW(format, buffer, &size)) return "";
  return core::Utf16ToUtf8(WStringView(buffer, size));
}

struct Account {
  std::string sid;
  bool local = false;  // an account of this computer, not of a domain
};

// A user account (not a group or another kind) of that name.
std::optional<Account> LookupUser(const std::string& name) {
  // A name with a NUL inside would be looked up cut short, as another name.
  auto units = core::Utf8ToUtf16Z(name);
  if (!units.ok()) return std::nullopt;
  WString wide(units->begin(), units->end());
  DWORD sid_bytes = 0, domain_chars = 0;
  SID_NAME_USE use{};
  LookupAccountNameW(nullptr, wide.c_str(), nullptr, &sid_bytes, nullptr, &domain_chars, &use);
  if (sid_bytes == 0) return std::nullopt;
  std::vector<BYTE> sid(sid_bytes);
  std::vector<WCHAR> domain(domain_chars + 1);
  if (!LookupAccountNameW(nullptr, wide.c_str(), sid.data(), &sid_bytes, domain.data(),
                          &domain_chars, &use) ||
      use != SidTypeUser) {
    return std::nullopt;
  }
  auto text = winapi::ConvertSidToStringSid(sid.data());
  if (!text.ok()) return std::nullopt;
  std::string domain_name = core::Utf16ToUtf8(WStringView(domain.data(), domain_chars));
  return Account{*text, osapi::IsSameUsername(domain_name, ComputerName(ComputerNameNetBIOS))};
}

std::string SettingText(const std::string& name) {
  return settings::GetStringSetting(name).value_or("");
}

// Whether the service set the local account up for the cloud user `name`.
bool IsOwnedBy(const std::string& account, const std::string& name) {
  std::string owner = SettingText("user-ours-" + AsciiLower(account));
  return !owner.empty() && osapi::IsSameUsername(owner, name);
}

// The part of a name after the last backslash: the account of "HOST\account".
std::string AccountPart(const std::string& name) {
  size_t slash = name.rfind('\\');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::atomic<platformInterface*> g_platform{nullptr};
std::atomic<resourcePlatformInterface*> g_resources{nullptr};
std::atomic<bool> g_overridden{false};

platformConcrete& WindowsPlatform() {
  static platformConcrete* platform = new platformConcrete();
  return *platform;
}
resourcePlatformConcrete& WindowsResources() {
  static resourcePlatformConcrete* resources = new resourcePlatformConcrete();
  return *resources;
}

}  // namespace

std::string resourcePlatformConcrete::GetUid(const std::string& name) {
  if (auto account = LookupUser(name)) {
    if (!account->local || IsOwnedBy(AccountPart(name), name)) return account->sid;
  }
  size_t at = name.find('@');
  if (at == std::string::npos || name.find('@', at + 1) != std::string::npos) return "";
  std::string local = SettingText("localuser-map-" + AsciiLower(name));
  if (local.empty()) local = name.substr(0, at);
  std::string host = ComputerName(ComputerNamePhysicalDnsHostname);
  host = host.substr(0, host.find('.'));
  auto account = LookupUser(host + "\\" + local);
  if (account && account->local && IsOwnedBy(local, name)) return account->sid;
  return "";
}

void resourcePlatformConcrete::SetResource(const std::string& name,
                                           std::optional<VeskResource> resource) {
  std::lock_guard lock(mu_);
  currentUsername.clear();
  currentUserUid.clear();
  if (name.empty() || !resource) {
    currentResource.reset();
    logging::Debugf("Clean the vesk resource");
    return;
  }
  currentResource = std::move(resource);
  currentUsername = name;
  currentUserUid = GetUid(name);
  if (!currentUserUid.empty()) {
    logging::Debugf("Can change to user identifier %v -> %v", name, currentUserUid);
    currentUsername.clear();
  } else {
    logging::Debugf("Cannot change to user identifier %v ", name);
  }
}

std::optional<VeskResource> resourcePlatformConcrete::GetResource(const std::string& uid) {
  std::lock_guard lock(mu_);
  if (!currentResource) return std::nullopt;
  // A name that had no account at the refresh is looked up again: the account may have been
  // set up since.
  std::string slot = !currentUsername.empty() ? GetUid(currentUsername) : currentUserUid;
  if (!slot.empty() && slot == uid) return currentResource;
  return std::nullopt;
}

platformInterface* PlatformInstance() {
  return g_overridden ? g_platform.load() : &WindowsPlatform();
}

resourcePlatformInterface* ResourcePlatformInstance() {
  return g_overridden ? g_resources.load() : &WindowsResources();
}

void SetResource(const std::string& name, std::optional<VeskResource> resource) {
  if (resourcePlatformInterface* resources = ResourcePlatformInstance()) {
    resources->SetResource(name, std::move(resource));
  }
}

std::optional<VeskResource> GetResource(const std::string& uid) {
  resourcePlatformInterface* resources = ResourcePlatformInstance();
  if (resources == nullptr) return std::nullopt;
  return resources->GetResource(uid);
}

namespace testing {

void SetPlatformInstancesForTesting(platformInterface* platform,
                                    resourcePlatformInterface* resources) {
  g_platform = platform;
  g_resources = resources;
  g_overridden = true;
}

void ResetPlatformInstancesForTesting() {
  g_overridden = false;
  WindowsResources().SetResource("", std::nullopt);
}

}  // namespace testing
}  // namespace vesk
