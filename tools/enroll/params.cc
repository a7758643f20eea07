#include "tools/enroll/params.h"

#include <set>

#include "cli/cli.h"
#include "cli/io/io.h"
#include "core/format.h"
#include "errors/errors.h"
#include "platform/brand/brand.h"
#include "platform/common/keyvalue.h"
#include "platform/config/config.h"
#include "platform/logging/logging.h"
#include "platform/osapi/osapi.h"
#include "platform/unicode/unicode.h"
#include "rest/kesmo/kesmo.h"
#include "tools/enroll/platform.h"

namespace enroll {
namespace {

constexpr char kProgram[] = "wirrend";
constexpr char kSecondBrandProvider[] = "{1DAF20DC-B849-4A2C-9BCC-1D2395E15DA2}";
constexpr char kOtherProductProvider[] = "{6FBD1D90-9D9D-40D9-B487-C4162172F45D}";

std::string Product(std::string text) {
  const std::string placeholder = ":PRODUCT_NAME:";
  for (size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at)) {
    text.replace(at, placeholder.size(), config::MARVALEN_IDENTITY_PLATFORM());
    at += config::MARVALEN_IDENTITY_PLATFORM().size();
  }
  return text;
}

std::vector<std::string> SplitFeatures(std::string_view features) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    size_t comma = features.find(',', start);
    std::string_view item = features.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    items.emplace_back(unicode::TrimSpace(item));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

// The item of possibleFeatures that `item` names without regard to case; empty for none.
std::string KnownFeature(std::string_view item) {
  for (const std::string& feature : possibleFeatures()) {
    if (unicode::EqualFold(item, feature)) return feature;
  }
  return "";
}

core::Status CheckRefusedKeys(const TextMap& values) {
  for (const auto& [key, value] : values) {
    for (const RefusedResourceKey& refused : resourceSettingPolicyBlacklist()) {
      if (unicode::EqualFold(key, refused.key)) {
        return core::Errorf("[%s]: %s", key, refused.message);
      }
    }
  }
  return core::Ok();
}

bool ProviderEnabled(const char* class_id) {
  core::Result<bool> enabled = osapi::IsCredentialProviderEnabled(class_id);
  return enabled.ok() && *enabled;
}

}  // namespace

const std::vector<std::string>& possibleFeatures() {
  static const std::vector<std::string> features = {"aapm", "agentauth", "all", "none"};
  return features;
}

const std::vector<RefusedResourceKey>& resourceSettingPolicyBlacklist() {
  static const std::vector<RefusedResourceKey> keys = {
      {"agentversion", "Agent version can not be manually specified."},
      {"computerclass", "Computer class can not be manually specified."},
      {"fqdn", "Please use the --address option to configure the IP/DNS name of this machine."},
      {"name", "Please use the --name option to configure the login name of this machine."},
      {"operatingsystem", "Operating system can not be manually specified."},
      {"proxycollectionlist", "Please use the 'Connectors' setting instead."},
      {"sessiontype", "Session type can not be manually specified."},
      {"uniqueid", "Unique ID can not be manually specified."},
  };
  return keys;
}

core::Result<TextMap> ReadResourceValues(const std::string& file,
                                         const std::vector<std::string>& entries) {
  ASSIGN_OR_RETURN(TextMap values, common::Parse(file, entries));
  RETURN_IF_ERROR(CheckRefusedKeys(values));
  return values;
}

bool IsValidFeatureList(std::string_view features) {
  if (features.empty()) return false;
  std::vector<std::string> items = SplitFeatures(features);
  std::set<std::string> seen;
  for (const std::string& item : items) {
    std::string known = KnownFeature(item);
    if (known.empty() || !seen.insert(known).second) return false;
    if ((known == "none" || known == "all") && items.size() != 1) return false;
  }
  return true;
}

bool FeatureAsked(std::string_view features, std::string_view feature) {
  for (const std::string& item : SplitFeatures(features)) {
    if (unicode::EqualFold(item, feature) || unicode::EqualFold(item, "all")) return true;
  }
  return false;
}

std::string NormalizeTenant(const std::string& tenant) {
  if (tenant.empty()) return tenant;
  if (tenant.rfind("https://", 0) == 0 || tenant.rfind("http://", 0) == 0) return tenant;
  return "https://" + tenant + "/";
}

core::Result<std::optional<EnrollParams>> ReadCommandLine(const std::vector<std::string>& args,
                                                          platformHandler& platform) {
  const bool main_brand = brand::IsMarvalenAgent();
  auto set = cli::NewGetOptSet(kProgram, &io::Err(), &io::Out(), {});
  std::string* code = set->StringLong(
      "code", 'c', "",
      Product("enrollment code to use to enroll this computer in the :PRODUCT_NAME:"), "<code>");
  std::string* features = nullptr;
  std::string* assignee = nullptr;
  if (main_brand) {
    features = set->StringLong("features", 'F', "",
                               "features to enable for this computer.  Valid values are:\n"
                               "    none - no features enabled\n"
                               "    agentauth - enables authentication of identity service users\n"
                               "    aapm - enables application-to-application password "
                               "management\n"
                               "\tall - enables all features",
                               "<feature1>[,<feature2>,...,<featureN>]");
  } else {
    assignee = set->StringLong("assignee", 'e', "", "user who this computer will be assigned to",
                               "<username>");
  }
  bool* force = set->BoolLong("force", 'f', "force enrollment operation.");
  std::string* name = set->StringLong(
      "name", 'n', "",
      core::Format("login name to use for this computer in the %s. The value returned by hostname "
                   "is used if this argument is not supplied. If the --suffix argument is "
                   "supplied, said suffix will be used to form the final login name. Otherwise, "
                   "a default suffix will be used.",
                   config::MARVALEN_IDENTITY_PLATFORM()),
      "<name>");
  std::string* proxy = set->StringLong(
      "http-proxy", 'p', "", Product("HTTP proxy used while connecting to :PRODUCT_NAME:."),
      "<proxy URL>");
  std::string* address = set->StringLong(
      "address", 'a', "",
      "IP address or DNS name of this computer. The value returned by hostname is used if this "
      "argument is not supplied.",
      "<IP/DNS name>");
  std::string* owner =
      set->StringLong("owner", 'w', "",
                      Product("role used to manage this computer in the :PRODUCT_NAME:"), "<role>");
  std::vector<std::string>& permissions = set->QuotableListLong(
      "resource-permission", 'P', "resource permissions (can be used multiple times).",
      "[user:|role:]<name>:<right>[,<right2>,...,<rightN>]");
  std::string* resource_name = set->StringLong(
      "resource-name", 'N', "",
      Product("Name of this computer in :PRODUCT_NAME:.  The value returned by `hostname` is used "
              "if this argument is not supplied.  If the --tenant-suffix argument is supplied, "
              "the final name of the system will be in the form '<name>@<suffix>'.  Otherwise, "
              "the final name will be in the form '<name>'."),
      "<name>");
  std::vector<std::string>& policy_entries = set->QuotableListLong(
      "resource-policy", 'O',
      "resource-specific policies in key-value pairs (can be used multiple times).  If the same "
      "policy is configured by this parameter and the --resource-policy-file, the value in this "
      "parameter is applied.",
      "<key:value>");
  std::string* policy_file = set->StringLong(
      "resource-policy-file", 'o', "",
      "plain text file which contains resource-specific policies stored as key-value pairs",
      "<file>");
  std::string* tenant = set->StringLong("tenant", 't', "", "customer-specific URL", "<url>");
  std::vector<std::string>& set_entries = set->QuotableListLong(
      "resource-set", 'Z', "resource sets to contain this resource.", "<set1>[,<set2>...,<setN>]");
  std::string* setting_file = set->StringLong(
      "resource-setting-file", 's', "",
      "plain-text file which contains resource-specific setings as key-value pairs.", "<file>");
  std::string* suffix = set->StringLong(
      "suffix", 'x', "", "The suffix to use for the login and resource names for this system.",
      "<suffix>");
  std::vector<std::string>& setting_entries = set->QuotableListLong(
      "resource-setting", 'S',
      "resource-specific settings in key-value pairs (can be used multiple times). If the same "
      "setting is configured by this parameter and the --resource-setting-file, the value in "
      "this parameter is applied.",
      "<key:value>");
  std::string* username = set->StringLong(
      "username", 'u', "", Product("user who will enroll this system into the :PRODUCT_NAME:"),
      "<username>");
  bool* verbose = set->BoolLong("verbose", 'V', "print debug information for each operation");
  std::string* welcome = set->StringLong(
      "agentauth", 'l', "", "roles allowed to authenticate and log on to this computer",
      "<role1>[,<role2>...,<roleN>]");
  std::string* otp_code = nullptr;
  if (!main_brand) otp_code = set->StringLong("otpcode", 'd', "", "OTP code");
  platform.SetExtraArgs(*set);

  ASSIGN_OR_RETURN(bool done, set->AddDefaultOptsAndParseArgs(args));
  if (done) return std::optional<EnrollParams>();
  platform.ParseExtraArgs();

  EnrollParams params;
  params.company = std::string(brand::COMPANY);
  params.platformInstance = &platform;
  for (const std::string& entry : permissions) {
    core::Result<rest::Permission> permission = kesmo::ParsePermissionOption(entry);
    if (!permission.ok()) {
      io::USER_ERROR("Malformed permissions notation: %s", entry);
      io::USER_VERBOSE("Details: %v", permission.error());
      return core::Error("Failed to parse the permission option.");
    }
    params.permissions.push_back(*permission);
  }
  core::Result<TextMap> policies = ReadResourceValues(*policy_file, policy_entries);
  if (!policies.ok()) {
    return errors::ERR_RESOURCE_POLICY_INVALID.WithMessage(policies.error().text()).AsError();
  }
  params.policies = std::move(*policies);
  core::Result<TextMap> settings = ReadResourceValues(*setting_file, setting_entries);
  if (!settings.ok()) {
    return errors::ERR_RESOURCE_SETTING_INVALID.WithMessage(settings.error().text()).AsError();
  }
  params.settings = std::move(*settings);
  for (const std::string& entry : set_entries) {
    if (entry.empty()) {
      return core::Error("Failed to put resource in set(s): set value cannot be empty");
    }
    params.sets.push_back({{"Name", entry}});
  }
  if (*verbose) io::USER_INFO("Verbose logging enabled.");
  if (args.size() <= 1) {
    io::internal::Put(io::Out(), set->Usage());
    return errors::ERR_USAGES.AsError();
  }

  const std::string fqdn = osapi::GetHostFqdn();
  params.code = *code;
  params.features = main_brand ? *features : "agentauth";
  params.assignee = assignee != nullptr ? *assignee : "";
  params.force = *force;
  params.name = name->empty() ? fqdn : *name;
  params.hostAddr = address->empty() ? fqdn : *address;
  params.otpCode = otp_code != nullptr ? *otp_code : "";
  params.owner = *owner;
  params.policyFile = *policy_file;
  params.proxy = *proxy;
  params.resName = !resource_name->empty() ? *resource_name : !name->empty() ? *name : fqdn;
  params.settingFile = *setting_file;
  params.suffix = *suffix;
  params.tenant = NormalizeTenant(*tenant);
  params.username = *username;
  params.verbose = *verbose;
  params.welcome = *welcome;
  return std::optional<EnrollParams>(std::move(params));
}

void ResolveFeatureConflicts(EnrollParams& params) {
  std::string reason;
  if (osapi::IsDomainController()) {
    reason = "not supported on Domain Controller";
  } else if (brand::IsMarvalenAgent() && ProviderEnabled(kSecondBrandProvider)) {
    // Under the second brand that class is its own logon tile, no conflict.
    reason = "not available when Quessard Software is installed";
  } else if (ProviderEnabled(kOtherProductProvider)) {
    reason = "not available when another identity product's credential provider is installed";
  }
  if (reason.empty() || !FeatureAsked(params.features, "agentauth")) return;
  params.features = FeatureAsked(params.features, "aapm") ? "aapm" : "";
  std::string notice = "Feature 'agentauth' was removed because it is " + reason;
  io::internal::Put(io::Out(), notice + "\n");
  logging::Warnf("%s", notice);
}

core::Status CheckValues(EnrollParams& params) {
  if (params.username.empty() && params.code.empty() && params.otpCode.empty()) {
    return core::Error("Need to specify a user name, enrollment code, or OTP code");
  }
  if (!params.username.empty() && !params.code.empty()) {
    return core::Error("Enrollment code and user cannot be specified at the same time.");
  }
  if (!params.code.empty() && !params.otpCode.empty()) {
    return core::Error("OTP code and Enrollment code can't be specified at the same time.");
  }
  if (params.tenant.empty()) return core::Error("Need to specify tenant URL.");
  if (!params.code.empty() && !params.owner.empty()) {
    return core::Error("Should not specify owner when using enrollment code.");
  }
  ResolveFeatureConflicts(params);
  if (params.features.empty()) {
    return core::Error("Should specify which features to enable for this host.");
  }
  if (brand::IsMarvalenAgent() && !IsValidFeatureList(params.features)) {
    std::string list;
    for (const std::string& f : possibleFeatures()) list += (list.empty() ? "" : "\n") + f;
    return core::Errorf("Must enable features (-F <feature>).  Valid options include:\n%s\n", list);
  }
  return core::Ok();
}

}  // namespace enroll
