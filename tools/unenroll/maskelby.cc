#include "tools/unenroll/maskelby.h"

#include "cli/cli.h"
#include "cli/io/io.h"
#include "core/format.h"
#include "errors/errors.h"
#include "mdm/mdm.h"
#include "platform/config/config.h"
#include "platform/logging/base/base.h"
#include "platform/logging/logging.h"
#include "platform/osapi/osapi.h"
#include "platform/win32.h"
#include "rest/cloudclient.h"
#include "settings/store.h"
#include "tools/enroll/climfa/climfa.h"
#include "tools/enroll/controller/controller.h"

namespace unenroll {
namespace {

constexpr char kPlaceholder[] = ":PRODUCT_NAME:";
constexpr char kSourceHeader[] = "maskelby";
constexpr char kOauthScope[] = "ostrel";
constexpr char kProtectedSetting[] = "OauthSecret";
// What an unenrollment removes from the settings store, in this order.
constexpr const char* kEnrollmentSettings[] = {"FeatureAAPMEnabled",
                                               "FeatureAgentAuthEnabled",
                                               "OauthSecret",
                                               "OauthAppID",
                                               "OauthClientID",
                                               "OauthClientUuid",
                                               "Owner",
                                               "OwnerId",
                                               "OwnerType",
                                               "ResourceID",
                                               "ServiceURI",
                                               "FQDN",
                                               "MachineName",
                                               "ResourceName",
                                               "TenantId"};

class CloudClientWrapper : public UnenrollWebWrapper {
 public:
  explicit CloudClientWrapper(std::shared_ptr<rest::CloudClient> client)
      : client_(std::move(client)) {}
  core::Status DisableFeatures(const std::string& uuid, const std::string& accountName,
                               const std::string& features) override {
    return client_->DisableFeatures(uuid, accountName, features);
  }
  core::Status Unenroll(const std::string& uuid, const std::string& accountName,
                        bool del) override {
    return client_->Unenroll(uuid, accountName, del);
  }

 private:
  std::shared_ptr<rest::CloudClient> client_;
};

// Stop, then Uninstall whatever Stop gave; each failure but "not installed" is printed. True
// when the service is gone (or was never there).
bool useAgentControllerToStopAndUninstall(controller::AgentController& agent) {
  core::Status stopped = agent.Stop();
  if (!isExpectedAgentResponse(stopped)) io::USER_ERROR("%s", stopped.error().text());
  core::Status removed = agent.Uninstall();
  if (!isExpectedAgentResponse(removed)) {
    io::USER_ERROR("%s", removed.error().text());
    return false;
  }
  return true;
}

bool IsCoded(const core::Status& st, const errors::CLIErrorType& code) {
  if (st.ok()) return false;
  std::optional<errors::CLIErrorType> coded = errors::AsCLIError(st.error());
  return coded && *coded == code;
}

}  // namespace

std::unique_ptr<UnenrollWebWrapper> WrapCloudClient(std::shared_ptr<rest::CloudClient> client) {
  return std::make_unique<CloudClientWrapper>(std::move(client));
}

std::string productName(const std::string& text) {
  const std::string& name = config::MARVALEN_IDENTITY_PLATFORM();
  std::string out = text;
  for (size_t pos = 0; (pos = out.find(kPlaceholder, pos)) != std::string::npos;) {
    out.replace(pos, sizeof(kPlaceholder) - 1, name);
    pos += name.size();
  }
  return out;
}

Parameters parseArgs(const std::vector<std::string>& args) {
  Parameters p;
  auto set = cli::NewGetOptSet(kProgram, nullptr, nullptr, {});
  bool* del = set->BoolLong("delete", 'd',
                            productName("delete this computer account from the :PRODUCT_NAME:, "
                                        "including all resource information and all "
                                        "associated accounts."));
  bool* force =
      set->BoolLong("force", 'f',
                    productName("force an unenroll operation locally without connecting to the "
                                ":PRODUCT_NAME:."));
  bool* restore =
      set->BoolLong("restore", 'R',
                    productName("restore configuration without unenrolling from :PRODUCT_NAME:."));
  bool* noconf = set->BoolLong(
      "noconf", 'C',
      productName("do not update the configuration upon unenrolling from the :PRODUCT_NAME:."));
  bool* machine = set->BoolLong(
      "machine", 'm',
      productName("use the machine credentials to unenroll from the :PRODUCT_NAME:."));
  bool* verbose =
      set->BoolLong("verbose", 'V', productName("print debug information for each operation."));
  std::string* user =
      set->StringLong("user", 'u', "",
                      productName("administrative user used to unenroll from the :PRODUCT_NAME:."));
  core::Result<bool> done = set->AddDefaultOptsAndParseArgs(args);
  if (!done.ok()) {
    p.err = errors::ERR_USAGES.AsError();
    return p;
  }
  if (*done) {
    p.err = errors::ERR_SUCCESS.AsError();
    return p;
  }
  p.delete_ = *del;
  p.force = *force;
  p.justRestore = *restore;
  p.leaveConf = *noconf;
  p.useMachineCreds = *machine;
  p.verbose = *verbose;
  p.username = *user;
  return p;
}

std::optional<core::Error> verify(const Parameters& params) {
  if (params.justRestore) {
    if (params.force)
      return core::Error("'force' and 'restore' cannot be specified at the same time.");
    if (params.leaveConf) return core::Error("Can't have 'noconf' and 'restore' at the same time");
    return std::nullopt;
  }
  if (!params.useMachineCreds && params.username.empty() && !params.force) {
    return core::Error("Need to specify 'machine' or 'user' option.");
  }
  return std::nullopt;
}

std::string fetchSetting(const std::string& key) {
  core::Result<std::string> value = settings::GetStringSetting(key);
  return value.ok() ? *value : std::string();
}

bool isExpectedAgentResponse(const core::Status& st) {
  if (st.ok()) return true;
  const std::string& text = st.error().text();
  size_t end = text.find_last_not_of(" \t\r\n\v\f");
  if (end == std::string::npos) return false;
  size_t start = end + 1;
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  if (start == end + 1) return false;
  // The whole number that ends the text: 13 (or 013), not 113.
  std::string number = text.substr(start, end + 1 - start);
  number.erase(0, std::min(number.find_first_not_of('0'), number.size()));
  return number == std::to_string(errors::ERR_HOLLIN_DOWN.Errno());
}

core::Result<std::shared_ptr<rest::CloudClient>> getRestClientWithMfa(const Parameters& params) {
  auto config = std::make_shared<rest::CloudClientConfig>();
  config->Service = fetchSetting("ServiceURI");
  config->SrcHeader = kSourceHeader;
  ASSIGN_OR_RETURN(std::shared_ptr<rest::CloudClient> anonymous,
                   rest::GetAnonymousCloudClient(config));
  climfa::CliMfa driver;
  return driver.DoCliMfa(params.username, anonymous);
}

core::Result<std::shared_ptr<rest::CloudClient>> getClientBasedOnAuthMethod(
    const Parameters& params) {
  if (params.useMachineCreds) {
    auto config = std::make_shared<rest::CloudClientConfig>();
    config->SrcHeader = kSourceHeader;
    config->Scope = kOauthScope;
    return rest::GetConfidentialClientCloudClient(config, std::nullopt);
  }
  return getRestClientWithMfa(params);
}

core::Status unenrollWithClient(const Parameters& params, UnenrollWebWrapper* client,
                                const std::optional<core::Error>& clientErr) {
  if (clientErr || client == nullptr) {
    return core::Errorf("Unable to get client: %v",
                        clientErr ? clientErr->text() : std::string("<nil>"));
  }
  core::Status disabled = client->DisableFeatures(fetchSetting("OauthClientUuid"),
                                                  fetchSetting("OauthClientID"), "all");
  if (!disabled.ok()) {
    io::USER_ERROR("Unable to disable features: %s", disabled.error().text());
    return disabled;
  }
  core::Status unenrolled = client->Unenroll(fetchSetting("OauthClientUuid"),
                                             fetchSetting("OauthClientID"), params.delete_);
  if (!unenrolled.ok()) {
    io::USER_ERROR("Unable to unenroll from tenant: %s", unenrolled.error().text());
    return unenrolled;
  }
  return core::Ok();
}

bool cleanupData() {
  bool clean = true;
  for (const char* key : kEnrollmentSettings) {
    core::Status st = settings::DeleteSetting(key, std::string_view(key) == kProtectedSetting);
    // A value that is not there is as good as deleted.
    if (!st.ok() && st.error().FindWindowsCode() != static_cast<uint32_t>(ERROR_FILE_NOT_FOUND)) {
      io::USER_ERROR("Unable to delete setting %s: %v", key, st.error());
      clean = false;
    }
  }
  return clean;
}

bool postUnenroll() {
  (void)osapi::EnableCredentialProvider(false);
  (void)mdm::PerformUneroll();
  return cleanupData();
}

core::Status stopAgentAndUnenroll(const Parameters& params) {
  core::Status cloud = core::Ok();
  if (!params.force) {
    logging::Debugf("Unenroll from backend");
    core::Result<std::shared_ptr<rest::CloudClient>> client = getClientBasedOnAuthMethod(params);
    std::unique_ptr<UnenrollWebWrapper> wrapper;
    std::optional<core::Error> clientErr;
    if (client.ok()) {
      if (*client != nullptr) wrapper = WrapCloudClient(*client);
    } else {
      clientErr = client.error();
    }
    cloud = unenrollWithClient(params, wrapper.get(), clientErr);
    // A refused cloud step leaves the computer as it was: enrolled, its service running.
    if (!cloud.ok()) return cloud;
  }
  bool clean = true;
  // A missing service program means no service to stop or remove.
  auto agent = controller::SpawnToolAgentController(kProgram);
  if (agent.ok()) clean = useAgentControllerToStopAndUninstall(**agent);
  // Every local step runs, whatever the one before it left.
  clean = postUnenroll() && clean;
  if (!clean) return errors::ERR_SUCCESS_WITH_WARNING.AsError();
  return cloud;
}

core::Status run(const std::vector<std::string>& args) {
  Parameters params = parseArgs(args);
  if (params.err) return *params.err;
  if (std::optional<core::Error> conflict = verify(params)) return *conflict;
  if (!cli::UserIsPrivileged()) return errors::ERR_ROOT_PRIV.AsError();
  if (params.justRestore) return core::Ok();
  if (!cli::IsJoined()) return errors::ERR_NOT_CLOUD_JOINED.AsError();
  return stopAgentAndUnenroll(params);
}

void Main(const std::vector<std::string>& args) {
  base::Init(kProgram);
  core::Status st = run(args);
  if (st.ok() || IsCoded(st, errors::ERR_SUCCESS_WITH_WARNING)) {
    io::USER_INFO("Successfully Unenrolled.");
  } else if (!IsCoded(st, errors::ERR_SUCCESS)) {
    io::USER_ERROR("%s", st.error().text());
  }
  base::Exit();
  cli::Exit(st);
}

}  // namespace unenroll
