// Certificate pinning: each cloud client fetches the service's signed pin list when it is
// made, checks the signature and that the signer is one of the two built-in keys, and installs
// a check into the client's transport that accepts a server only when its own certificate
// matches one entry in both public key and SHA-1 thumbprint.
#pragma once

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "rest/vimbry-kit/restapi/http_client.h"

namespace certpinning {

struct serverCertInfo {
  std::string Thumbprint;  // upper-case hex once converted
  std::string PublicKey;   // base64 as received; upper-case hex of the PKCS#1 DER once converted
};

struct serverCertResult {
  bool HostCertificatePinningDisabled = false;
  serverCertInfo ServerCertInfo;
  std::vector<serverCertInfo> ServerCertInfoList;
  std::vector<serverCertInfo> GetCertificates() const;
};

// The two built-in signer keys (upper-case hex of PKCS#1 DER).
const std::vector<std::string>& pinnedSignerKeys();

core::Status Apply(const std::string& url, const std::shared_ptr<restapi::HttpClient>& client);

core::Result<std::string> getSignedServerCert(const std::string& url,
                                              const std::shared_ptr<restapi::HttpClient>& client);
struct PinList {
  bool disabled = false;
  std::vector<serverCertInfo> certs;
};
core::Result<PinList> getServerCert(const std::string& der);
core::Status verifyCertificate(X509* cert, const std::vector<serverCertInfo>& list);
std::string getThumbprint(X509* cert);

}  // namespace certpinning
