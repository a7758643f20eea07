#include "rest/restclient/restclient.h"

#include "platform/logging/logging.h"
#include "rest/restclient/info/agentinfo.h"
#include "settings/store.h"

namespace restclient {

core::Error CheckForNetworkErrors(const core::Error& err) {
  for (const char* phrase : {"connection refused", "network is unreachable",
                             "Client.Timeout exceeded while awaiting headers"}) {
    if (err.text().find(phrase) != std::string::npos) {
      logging::Debugf("Network error: %s", phrase);
      return ErrBackendOffline;
    }
  }
  return err;
}

core::Result<std::shared_ptr<rest::CloudClient>> GetClient(const std::string& scope) {
  logging::Trace("Reading settings for oauth client");
  auto config = std::make_shared<rest::CloudClientConfig>();
  config->SrcHeader = constSourceHeader;
  config->Scope = scope.empty() ? constDefaultOauthScope : scope;
  logging::Trace("Getting confidential client");
  auto client = rest::GetConfidentialClientCloudClient(config, std::nullopt);
  if (!client.ok()) {
    core::Error err = CheckForNetworkErrors(client.error());
    logging::Debugf("Error in GetClient: %v", err);
    agentinfo::SetOnline(!err.Is(ErrBackendOffline));
    return err;
  }
  agentinfo::SetOnline(true);
  logging::Trace("Client retrieved successfully");
  return client;
}

core::Result<std::shared_ptr<rest::CloudClient>> GetAnonymousClient() {
  auto config = std::make_shared<rest::CloudClientConfig>();
  config->Service = settings::GetStringSetting("ServiceURI").value_or("");
  config->SrcHeader = constSourceHeader;
  return rest::GetAnonymousCloudClient(config);
}

}  // namespace restclient
