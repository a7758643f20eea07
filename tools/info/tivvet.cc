#include "tools/info/tivvet.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>

#include "cli/cli.h"
#include "cli/io/io.h"
#include "cli/service_status.h"
#include "core/format.h"
#include "errors/errors.h"
#include "platform/brand/brand.h"
#include "platform/config/config.h"
#include "platform/logging/base/base.h"
#include "platform/logging/logging.h"
#include "platform/version/version.h"
#include "rest/cloudclient.h"
#include "settings/store.h"

namespace info {
namespace {

constexpr char kProgram[] = "tivvet";
constexpr auto kDefaultPingTimeout = std::chrono::seconds(20);

std::string Platform() { return config::MARVALEN_IDENTITY_PLATFORM(); }

// The enrollment values; each is "Error" when it cannot be read.
struct Enrollment {
  std::string serviceURI, clientID, resourceName, fqdn, owner = "N/A", ownerType = "N/A", tenantID;
};

std::string Read(const char* name, const char* failure) {
  core::Result<std::string> value = settings::GetStringSetting(name);
  if (!value.ok()) {
    logging::Debugf(failure, value.error());
    return "Error";
  }
  return *value;
}

Enrollment ReadEnrollment() {
  Enrollment e;
  e.serviceURI = Read("ServiceURI", "Failed to get ORVY information: %v");
  e.clientID = Read("OauthClientID", "Failed to get information about joinedAs user: %v");
  e.resourceName = Read("ResourceName", "Failed to get resource name: %v");
  e.fqdn = Read("FQDN", "Failed to get FQDN: %v");
  if (brand::IsMarvalenAgent()) {
    e.owner = Read("Owner", "Failed to get Owner: %v");
    e.ownerType = Read("OwnerType", "Failed to get OwnerType: %v");
  }
  e.tenantID = Read("TenantId", "Failed to get TenantID: %v");
  return e;
}

core::Error NotEnrolled() {
  io::USER_DATA("Machine is not enrolled in %s.", Platform());
  return errors::ERR_NOT_CLOUD_JOINED.AsError();
}

core::Result<std::shared_ptr<rest::CloudClient>> getCloudClient(const std::string& url,
                                                                const std::string& proxy) {
  auto config = std::make_shared<rest::CloudClientConfig>();
  config->Service = url;
  config->SrcHeader = kProgram;
  config->Proxy = proxy;
  config->Timeout =
      settings::GetTimeDurationSettingWithDefault("agent.ping.timeout", kDefaultPingTimeout).value;
  return rest::GetAnonymousCloudClient(config);
}

core::Status checkBackendConnection(const std::string& url, const std::string& proxy) {
  if (core::Status parsed = ParseAbsoluteURL(url); !parsed.ok()) {
    logging::Errorf("Invalid URL: %s", url);
    return parsed.error();
  }
  if (!proxy.empty()) {
    if (core::Status parsed = ParseAbsoluteURL(proxy); !parsed.ok()) {
      logging::Errorf("Invalid URL: %s", rest::RedactProxy(proxy));
      return parsed.error();
    }
  }
  core::Result<std::shared_ptr<rest::CloudClient>> client = getCloudClient(url, proxy);
  if (!client.ok()) {
    logging::Errorf("Error in connecting to backend %v", client.error());
    return client.error();
  }
  if (*client == nullptr) {
    logging::Errorf("Could not create client object");
    return core::Errorf("Failed to connect to URL %s", url);
  }
  if (core::Status st = (*client)->Ping(); !st.ok()) {
    logging::Errorf("Failed to connect to URL %s Error: %v", url, st.error());
    return st;
  }
  logging::Debugf("Connected to %v with returned status ", url);
  return core::Ok();
}

core::Result<std::string> fetchBackendVersion() {
  core::Result<std::string> uri = settings::GetStringSetting("ServiceURI");
  if (!uri.ok()) {
    logging::Errorf("Cannot get backend URI.  Error: %v.  Cannot get backend version", uri.error());
    return uri.error();
  }
  core::Result<std::shared_ptr<rest::CloudClient>> client = getCloudClient(*uri, "");
  if (!client.ok()) {
    logging::Errorf("Cannot get anonymous client to communicate with backend: %v", client.error());
    return client.error();
  }
  if (*client == nullptr) return core::Errorf("Failed to connect to URL %s", *uri);
  core::Result<std::string> text = (*client)->GetBackendVersion();
  if (!text.ok()) {
    logging::Errorf("Error in getting backend version: %v", text.error());
    return text.error();
  }
  core::Result<version::Version> parsed = version::Parse(*text);
  if (!parsed.ok()) {
    return core::Errorf("Failed to parse version [%s]: %v", *text, parsed.error());
  }
  return parsed->String();
}

core::Status display(const Config& cfg) {
  const bool joined = cli::IsJoined();
  const bool any_display = cfg.displayAddress || cfg.displayOwner || cfg.displayResourceName ||
                           cfg.displayServiceURL || cfg.displayTenantID ||
                           cfg.fetchCurrentBackendVer;
  if (!joined && any_display) return NotEnrolled();
  Enrollment e;
  if (joined) e = ReadEnrollment();
  if (cfg.displayServiceURL) {
    io::USER_INFO("%s", e.serviceURI);
  } else if (cfg.displayResourceName) {
    io::USER_INFO("%s", e.resourceName);
  } else if (cfg.displayAddress) {
    io::USER_INFO("%s", e.fqdn);
  } else if (cfg.displayTenantID) {
    io::USER_INFO("%s", e.tenantID);
  } else if (cfg.displayOwner) {
    io::USER_INFO("%s (Type: %s)", e.owner, e.ownerType);
  } else if (cfg.fetchCurrentBackendVer) {
    ASSIGN_OR_RETURN(std::string version, fetchBackendVersion());
    io::USER_INFO("%s", version);
  } else {
    if (!joined) return NotEnrolled();
    io::USER_DATA("Enrolled in:      %s", e.serviceURI);
    // Unenrollment may have run in between: show the rest only while still enrolled.
    if (cli::IsJoined()) {
      io::USER_DATA("Enrolled as:");
      if (!e.clientID.empty()) io::USER_DATA("    Service account:  %s", e.clientID);
      io::USER_DATA("    Resource name:    %s", e.resourceName);
      io::USER_DATA("    IP/DNS name:      %s", e.fqdn);
      if (brand::IsMarvalenAgent()) {
        io::USER_DATA("    Owner:            %s (Type: %s)", e.owner, e.ownerType);
      }
      io::USER_DATA("Customer ID:    %s", e.tenantID);
    }
  }
  return core::Ok();
}

core::Status execute(const Config& cfg) {
  io::gVerbose = cfg.verbose;
  if (cfg.generateSupportFile) {
    io::USER_ERROR("Failed to create support file: %v", core::Errorf("To be implemented"));
    return errors::ERR_CREATE_SUPPORT_FILE.AsError();
  }
  if (!cfg.backendCheckURL.empty()) {
    std::string url = BackendCheckURL(cfg.backendCheckURL);
    if (core::Status st = checkBackendConnection(url, cfg.httpProxyURL); !st.ok()) {
      logging::Infof("Error while checking backend connection to %s with %v", url, st.error());
      io::USER_DATA("offline");
      return errors::ERR_CONNECT_CLOUD.AsError();
    }
    io::USER_DATA("online");
    return core::Ok();
  }
  if (cfg.displayAgentStatus) {
    if (cli::CheckOstrelServiceStatus()) {
      io::USER_DATA("ostrel running");
      return core::Ok();
    }
    io::USER_DATA("ostrel not running");
    return errors::ERR_HOLLIN_DOWN.AsError();
  }
  return display(cfg);
}

core::Status preCheck(const Config& cfg) {
  if ((cfg.generateSupportFile || !cfg.backendCheckURL.empty() || cfg.fetchCurrentBackendVer) &&
      !cli::UserIsPrivileged()) {
    io::USER_INFO("Error: You must run %s as root when using the -t, -C or -P options", kProgram);
    return errors::ERR_ROOT_PRIV.AsError();
  }
  return core::Ok();
}

}  // namespace

std::optional<std::string> Config::verify() const {
  if (!httpProxyURL.empty() && backendCheckURL.empty()) {
    return "Error: --http-proxy can only be specified for the --connect option";
  }
  int count = 0;
  for (bool shown : {displayAddress, displayAgentStatus, displayOwner, displayResourceName,
                     displayServiceURL, displayTenantID, fetchCurrentBackendVer}) {
    if (shown) ++count;
  }
  if (count >= 2) return core::Format("Only one display option may be given but given %d.", count);
  return std::nullopt;
}

std::string BackendCheckURL(const std::string& text) {
  if (text.find("://") != std::string::npos) return text;
  return "https://" + text;
}

core::Status ParseAbsoluteURL(const std::string& text) {
  CURLU* url = curl_url();
  if (url == nullptr) return core::Error(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  CURLUcode rc = curl_url_set(url, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  char* host = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(url, CURLUPART_HOST, &host, 0);
  if (rc == CURLUE_OK && (host == nullptr || host[0] == '\0')) rc = CURLUE_NO_HOST;
  curl_free(host);
  curl_url_cleanup(url);
  if (rc != CURLUE_OK) return core::Error(curl_url_strerror(rc));
  return core::Ok();
}

bool IsAbsoluteURL(const std::string& text) { return ParseAbsoluteURL(text).ok(); }

core::Status run(const std::vector<std::string>& args) {
  base::Init(kProgram);
  struct Shutdown {
    ~Shutdown() { base::Exit(); }
  } shutdown;

  const std::string platform = Platform();
  auto set = cli::NewGetOptSet(kProgram, nullptr, nullptr, {});
  bool* address = set->BoolLong(
      "address", 'a',
      core::Format("display the IP address or DNS name for a computer enrolled in the %s.",
                   platform));
  bool* agent_status = set->BoolLong("agent-status", 'A', "display the status of ostrel service.");
  bool* tenant = set->BoolLong(
      "tenant", 'T',
      core::Format("display the customer-specific URL for a computer enrolled in the %s.",
                   platform));
  bool* resource_name = set->BoolLong(
      "resource-name", 'N',
      core::Format("display the resource name for a computer enrolled in the %s.", platform));
  bool* tenant_id = set->BoolLong(
      "tenant-id", 'D', "display the registered customer-specific identifier (tenant ID).");
  bool* owner = nullptr;
  if (brand::IsMarvalenAgent()) {
    owner = set->BoolLong(
        "owner", 'o',
        core::Format("display the owner of a computer enrolled in the %s.", platform));
  }
  bool* platform_version = set->BoolLong("platform-version", 'P',
                                         core::Format("display the version of the %s.", platform));
  std::string* connect = set->StringLong(
      "connect", 'C', "",
      core::Format("verify the availability of the %s by connecting to the specified URL.",
                   platform),
      "<url>");
  std::string* proxy = set->StringLong("http-proxy", 'p', "",
                                       "HTTP proxy to use for the --connect option", "<proxy URL>");
  bool* support =
      set->BoolLong("support", 't',
                    "generate a support file with diagnostic information. The file location is: "
                    "/var/marvalen/tmp/tivvet_support.tar.gz");
  bool* verbose = set->BoolLong("verbose", 'V', "print debug information for each operation.");

  core::Result<bool> done = set->AddDefaultOptsAndParseArgs(args);
  if (!done.ok()) return errors::ERR_USAGES.AsError();
  if (*done) return core::Ok();

  Config cfg;
  cfg.backendCheckURL = *connect;
  cfg.displayAddress = *address;
  cfg.displayAgentStatus = *agent_status;
  cfg.displayOwner = owner != nullptr && *owner;
  cfg.displayResourceName = *resource_name;
  cfg.displayServiceURL = *tenant;
  cfg.displayTenantID = *tenant_id;
  cfg.fetchCurrentBackendVer = *platform_version;
  cfg.generateSupportFile = *support;
  cfg.httpProxyURL = *proxy;
  cfg.verbose = *verbose;
  if (std::optional<std::string> message = cfg.verify()) {
    io::USER_INFO("%s", *message);
    io::internal::Put(io::Err(), set->Usage());
    return errors::ERR_USAGES.AsError();
  }
  RETURN_IF_ERROR(preCheck(cfg));
  core::Status st = execute(cfg);
  if (!st.ok() && cfg.verbose) io::USER_DATA("%s", st.error().text());
  return st;
}

}  // namespace info
