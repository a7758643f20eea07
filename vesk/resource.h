// The one pending vesk bundle of the service: fetched at a user's logon, handed to that user's
// session on the user pipe. It is bound to the user's SID text, found from the logon name.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vesk/platform.h"

namespace vesk {

struct VeskResource {
  std::vector<uint8_t> VeskP12;  // the PKCS#12 bundle as the cloud returned it
  std::string CertPass;          // what the bundle was requested with; empty here
  std::string Hostname;          // the vesk host of the same logon
};

class resourcePlatformInterface {
 public:
  virtual ~resourcePlatformInterface() = default;
  // The pending bundle when it is bound to `uid`; reading leaves it pending.
  virtual std::optional<VeskResource> GetResource(const std::string& uid) = 0;
  // The SID text of the local or domain user account that a logon name stands for, or empty.
  virtual std::string GetUid(const std::string& name) = 0;
  // Replaces the pending bundle (none, or an empty name, clears it).
  virtual void SetResource(const std::string& name, std::optional<VeskResource> resource) = 0;
};

class resourcePlatformConcrete : public resourcePlatformInterface {
 public:
  std::optional<VeskResource> GetResource(const std::string& uid) override;
  // A local account counts only when the service set it up for this name: its "user-ours-"
  // entry names the logon name (case ignored). For a name "user@domain" that the lookup does
  // not know, the local account is the name's "localuser-map-" entry, else the part before
  // the "@". Domain accounts stand as the lookup gives them.
  std::string GetUid(const std::string& name) override;
  void SetResource(const std::string& name, std::optional<VeskResource> resource) override;

 private:
  std::mutex mu_;  // guards the three values of the slot, always read and written together
  std::optional<VeskResource> currentResource;
  std::string currentUsername;  // kept while the name has no id yet: resolved at each read
  std::string currentUserUid;
};

// The package's platform objects: the Windows ones, set once, never changed by a program.
// Null (only through the test seam) makes the package-level calls do nothing.
platformInterface* PlatformInstance();
resourcePlatformInterface* ResourcePlatformInstance();

// Through resourcePlatformInstance; nothing (none) without it.
void SetResource(const std::string& name, std::optional<VeskResource> resource);
std::optional<VeskResource> GetResource(const std::string& uid);

namespace testing {
// Replaces the platform objects (null for none) until the next call or the reset.
void SetPlatformInstancesForTesting(platformInterface* platform,
                                    resourcePlatformInterface* resources);
// Back to the Windows objects, with an empty pending slot.
void ResetPlatformInstancesForTesting();
}  // namespace testing

}  // namespace vesk
