// The cloud's reachability and version calls, which the information tool makes through an
// anonymous client.
#include "core/format.h"
#include "platform/logging/logging.h"
#include "rest/cloudclient.h"

namespace rest {

core::Status CloudClientData::Ping() {
  // Any reply but a 200 is a failed ping; the body says nothing more.
  ASSIGN_OR_RETURN(std::string body, callRawAPI("health/ping", std::nullopt));
  (void)body;
  return core::Ok();
}

core::Result<std::string> CloudClientData::GetBackendVersion() {
  logging::Debug("Making call to get backend version");
  ASSIGN_OR_RETURN(restapi::GenericMapResponse reply,
                   callGenericMapAPI("/SysInfo/Version", std::nullopt));
  if (!reply.Success) {
    logging::Debugf("Error in getting backend version [%v]",
                    core::Format("{success:false Message:%q Result:%v}", reply.Message,
                                 reply.TypedResult.dump()));
    return core::Errorf("Failed to get backend version: %v", reply.Message);
  }
  logging::Debug("Succeeded in getting backend version");
  auto cloud = reply.TypedResult.find("Cloud");
  if (cloud == reply.TypedResult.end() || !cloud->is_string()) {
    return core::Error("the backend version reply has no text \"Cloud\"");
  }
  return cloud->get<std::string>();
}

}  // namespace rest
