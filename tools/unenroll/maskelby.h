// The unenrollment tool: unless told to work locally only, it asks the cloud to disable the
// machine's features and to unenroll it (with the machine's own OAuth client, or as a cloud
// administrator through the console multi-factor driver), then stops and removes the client
// service through its program, switches the logon credential provider off, removes a
// device-management registration and deletes the enrollment from the settings store.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "rest/cloudclient_interface.h"

namespace unenroll {

inline constexpr char kProgram[] = "maskelby";

using UserName = std::string;

// The parsed command line.
struct Parameters {
  // None to go on; ERR_SUCCESS after help or version; ERR_USAGES after a parse error.
  std::optional<core::Error> err;
  bool delete_ = false;          // --delete
  bool force = false;            // --force
  bool justRestore = false;      // --restore
  bool leaveConf = false;        // --noconf
  bool useMachineCreds = false;  // --machine
  bool verbose = false;          // --verbose
  UserName username;             // --user
};

// The two cloud calls the tool makes.
class UnenrollWebWrapper {
 public:
  virtual ~UnenrollWebWrapper() = default;
  virtual core::Status DisableFeatures(const std::string& uuid, const std::string& accountName,
                                       const std::string& features) = 0;
  virtual core::Status Unenroll(const std::string& uuid, const std::string& accountName,
                                bool del) = 0;
};

// The wrapper over a cloud client.
std::unique_ptr<UnenrollWebWrapper> WrapCloudClient(std::shared_ptr<rest::CloudClient> client);

// ":PRODUCT_NAME:" replaced, every time, by the platform's name.
std::string productName(const std::string& text);
Parameters parseArgs(const std::vector<std::string>& args);
// The options' conflict, if any.
std::optional<core::Error> verify(const Parameters& params);
// A plain setting's text; empty when it cannot be read.
std::string fetchSetting(const std::string& key);
// Whether a service program's failure is the report of a service that is not installed (the
// decimal number that ends the text is 13) or no failure at all.
bool isExpectedAgentResponse(const core::Status& st);

core::Result<std::shared_ptr<rest::CloudClient>> getClientBasedOnAuthMethod(
    const Parameters& params);
core::Result<std::shared_ptr<rest::CloudClient>> getRestClientWithMfa(const Parameters& params);
core::Status unenrollWithClient(const Parameters& params, UnenrollWebWrapper* client,
                                const std::optional<core::Error>& clientErr);
core::Status stopAgentAndUnenroll(const Parameters& params);
// The local steps after the cloud's; true when each left nothing behind that it should have
// removed (a failed deletion of a setting that is there).
bool postUnenroll();
bool cleanupData();

// The whole run; the error's code is the exit status (none: 0). ERR_SUCCESS_WITH_WARNING when
// the run went through but the service or a setting stayed.
core::Status run(const std::vector<std::string>& args);
// The tool: logging, the run, the last line, the exit.
[[noreturn]] void Main(const std::vector<std::string>& args);

}  // namespace unenroll
