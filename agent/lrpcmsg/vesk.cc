#include "agent/lrpcmsg/vesk.h"

#include <any>
#include <mutex>

#include "platform/logging/logging.h"
#include "settings/seal.h"
#include "vesk/cert.h"
#include "vesk/records.h"
#include "vesk/resource.h"

namespace agent {
namespace {

// Serialises the two requests across every connection of every user.
std::mutex veskHandleLock;

// The SID text of the pipe client's user; empty when it is missing or not a text.
std::string SessionSid(const lrpc::SessionCtxt& ctx) {
  std::any sid = ctx.Get("Sid");
  const std::string* text = std::any_cast<std::string>(&sid);
  return text != nullptr ? *text : std::string();
}

}  // namespace

lrpc::ValueList createErrorReply(const std::string& text) {
  logging::Debugf("There is an error in handler. Error: %v", text);
  return {kVeskErrorReply, text, text};
}

std::optional<lrpc::ValueList> veskGetCertificatesHandle(lrpc::SessionCtxt& ctx,
                                                         const lrpc::ValueList& values) {
  if (!vesk::IsFeatureEnable()) return createErrorReply("Vesk feature is disable");
  std::lock_guard lock(veskHandleLock);
  logging::Debugf("veskGetCertificatesHandle called");
  if (!values.empty()) return createErrorReply("Invalid number of argument");
  const std::string uid = SessionSid(ctx);
  if (uid.empty()) return createErrorReply("Invalid user sid");
  std::optional<vesk::VeskResource> resource = vesk::GetResource(uid);
  if (!resource) return createErrorReply("No vesk resource in the ostrel");
  logging::Debugf("Get the resource of vesk");
  auto info = vesk::AnalysisVeskPkcs12(resource->VeskP12, resource->CertPass);
  if (!info.ok()) return createErrorReply("Cannot analyse the vesk resource");
  // A second delivery first takes away what the first one set up, the certificate file the
  // client may have imported from it included.
  if (std::string recorded = vesk::GetRecordByIdentifier(uid); !recorded.empty()) {
    (void)vesk::RemoveFeature(uid, recorded);
  }
  if (!vesk::ApplySystemCertificate(*info).ok()) {
    return createErrorReply("Cannot apply system certificate");
  }
  if (vesk::ApplySetting(uid, resource->Hostname, info->CASubjectName).ok()) {
    logging::Debugf("Apply vesk browser setting successfully");
  } else {
    logging::Warnf("Apply vesk browser setting has problem");
  }
  (void)vesk::AddRecord(uid, info->VeskThumbprint);
  return lrpc::ValueList{kVeskCertificatesReply, resource->CertPass,
                         settings::Base64Encode(resource->VeskP12)};
}

std::optional<lrpc::ValueList> veskRemoveCertificatesHandle(lrpc::SessionCtxt& ctx,
                                                            const lrpc::ValueList& values) {
  if (!vesk::IsFeatureEnable()) return createErrorReply("Vesk feature is disable");
  std::lock_guard lock(veskHandleLock);
  logging::Debugf("veskRemoveCertificatesHandle called");
  if (!values.empty()) return createErrorReply("Invalid number of argument");
  const std::string uid = SessionSid(ctx);
  if (uid.empty()) return createErrorReply("Invalid user sid");
  if (std::string recorded = vesk::GetRecordByIdentifier(uid); !recorded.empty()) {
    (void)vesk::RemoveFeature(uid, recorded);
  }
  return lrpc::ValueList{kVeskRemovedReply};
}

const LrpcMsgMap& WindowsMsgs() {
  static const auto* table = new LrpcMsgMap{
      {2, LrpcMsg{"VeskGetCertificatesRequest",
                  {"agent::veskGetCertificatesHandle", veskGetCertificatesHandle}}},
      {3, LrpcMsg{"VeskRemoveCertificatesRequest",
                  {"agent::veskRemoveCertificatesHandle", veskRemoveCertificatesHandle}}},
  };
  return *table;
}

}  // namespace agent
