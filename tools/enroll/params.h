// The enrollment tool's command line: the values it is read into, the resource settings and
// policies that may not be given, the feature lists, and the checks made before anything is
// sent to the cloud.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "rest/cloudclient_interface.h"

namespace enroll {

class platformHandler;

using TextMap = std::map<std::string, std::string>;

// What one run enrolls with, read once from the command line.
struct EnrollParams {
  std::string code;       // --code
  std::string company;    // the brand
  bool enrolled = false;  // the computer counted as enrolled at start
  std::string features;   // --features; under the second brand always "agentauth"
  bool force = false;     // --force
  std::string name;       // --name, else the host's fully qualified name
  std::string hostAddr;   // --address, else the host's fully qualified name
  std::string otpCode;    // --otpcode (second brand only)
  std::string owner;      // --owner
  std::vector<rest::Permission> permissions;  // --resource-permission
  platformHandler* platformInstance = nullptr;
  TextMap policies;           // the policy file, then --resource-policy
  std::string policyFile;     // --resource-policy-file
  bool privileged = false;    // the caller is an elevated administrator
  std::string proxy;          // --http-proxy
  std::string resName;        // --resource-name, else the --name value, else the host's name
  std::vector<TextMap> sets;  // {"Name": set} per --resource-set entry
  std::string settingFile;    // --resource-setting-file
  TextMap settings;           // the setting file, then --resource-setting
  std::string suffix;         // --suffix
  std::string tenant;         // --tenant, normalised
  std::string username;       // --username
  bool verbose = false;       // --verbose
  std::string welcome;        // --agentauth: roles allowed to log on
  std::string assignee;       // --assignee (second brand only)
};

// The feature names of --features, in this order.
const std::vector<std::string>& possibleFeatures();

struct RefusedResourceKey {
  std::string key;  // lower case
  std::string message;
};
// Resource keys that may not be given as resource settings or policies.
const std::vector<RefusedResourceKey>& resourceSettingPolicyBlacklist();

// The key/value lines of `file` (none when empty), then `entries`; a key of the blacklist fails
// with "[<key as written>]: <message>".
core::Result<TextMap> ReadResourceValues(const std::string& file,
                                         const std::vector<std::string>& entries);

// A list of known features, each at most once, "none" and "all" only alone.
bool IsValidFeatureList(std::string_view features);
// Whether an item of the list names `feature` or "all", without regard to case.
bool FeatureAsked(std::string_view features, std::string_view feature);

// The tenant as the tool uses it: empty stays empty, an address with "https://" or "http://"
// in front stays as it is, anything else becomes "https://<text>/".
std::string NormalizeTenant(const std::string& tenant);

// Reads the command line into EnrollParams; nothing when the tool is done (after --help or
// --version). The error ends the tool; its code, if any, is the exit status.
core::Result<std::optional<EnrollParams>> ReadCommandLine(const std::vector<std::string>& args,
                                                          platformHandler& platform);

// Takes "agentauth" out of the features where it cannot work here (a domain controller, or
// another product's logon tile), with a notice.
void ResolveFeatureConflicts(EnrollParams& params);

// The checks of the values, in order, with the feature conflicts among them.
core::Status CheckValues(EnrollParams& params);

}  // namespace enroll
