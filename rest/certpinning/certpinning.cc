#include "rest/certpinning/certpinning.h"

#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>

#include "core/format.h"
#include "platform/brand/brand.h"
#include "platform/logging/logging.h"
#include "rest/vimbry-kit/restapi/restapi.h"
#include "settings/seal.h"
#include "settings/store.h"

namespace certpinning {
namespace {

std::string UpperHex(const unsigned char* p, size_t n) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(d[p[i] >> 4]);
    s.push_back(d[p[i] & 15]);
  }
  return s;
}

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ::toupper);
  return s;
}

// Upper-case hex of an RSA key's PKCS#1 DER; empty for any other key.
std::string RsaKeyHex(EVP_PKEY* key) {
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return "";
  unsigned char* der = nullptr;
  int n = i2d_PublicKey(key, &der);
  if (n <= 0) return "";
  std::string hex = UpperHex(der, static_cast<size_t>(n));
  OPENSSL_free(der);
  return hex;
}

struct P7Deleter {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};

core::Status verifySignerKey(PKCS7* p7) {
  X509_STORE* store = X509_STORE_new();
  BIO* out = BIO_new(BIO_s_mem());
  // The signers are checked against the built-in keys below, not against a chain.
  int ok = PKCS7_verify(p7, nullptr, store, nullptr, out, PKCS7_NOVERIFY | PKCS7_BINARY);
  BIO_free(out);
  X509_STORE_free(store);
  if (ok != 1) return core::Error("CertPinning : the signed data does not verify");
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
  STACK_OF(X509)* signers = PKCS7_get0_signers(p7, nullptr, 0);
  int n_infos = infos ? sk_PKCS7_SIGNER_INFO_num(infos) : 0;
  int n_signers = signers ? sk_X509_num(signers) : 0;
  X509* signer = n_signers == 1 ? sk_X509_value(signers, 0) : nullptr;
  if (signer != nullptr) X509_up_ref(signer);
  sk_X509_free(signers);
  if (n_infos != 1 || signer == nullptr) {
    X509_free(signer);
    return core::Error("CertPinning : Signer is not correct");
  }
  EVP_PKEY* key = X509_get0_pubkey(signer);
  std::string hex = RsaKeyHex(key);
  X509_free(signer);
  if (hex.empty()) return core::Error("CertPinning : public key is not RSA format");
  const auto& pinned = pinnedSignerKeys();
  if (hex.size() != 1052 || std::find(pinned.begin(), pinned.end(), hex) == pinned.end()) {
    return core::Error("CertPinning : Signned content public key is not expected");
  }
  return core::Ok();
}

core::Status ReadInfo(const nlohmann::ordered_json& j, serverCertInfo& out) {
  namespace jr = restapi::json_rules;
  RETURN_IF_ERROR(jr::RequireObject(j, "serverCertInfo"));
  RETURN_IF_ERROR(jr::ReadString(j, "Thumbprint", out.Thumbprint));
  RETURN_IF_ERROR(jr::ReadString(j, "PublicKey", out.PublicKey));
  return core::Ok();
}

core::Result<serverCertResult> DecodeList(const std::string& content) {
  namespace jr = restapi::json_rules;
  ASSIGN_OR_RETURN(auto j, jr::Parse(content));
  RETURN_IF_ERROR(jr::RequireObject(j, "serverCertResult"));
  serverCertResult r;
  RETURN_IF_ERROR(
      jr::ReadBool(j, "HostCertificatePinningDisabled", r.HostCertificatePinningDisabled));
  for (const auto* v : jr::Find(j, "ServerCertInfo")) {
    if (!v->is_null()) RETURN_IF_ERROR(ReadInfo(*v, r.ServerCertInfo));
  }
  for (const auto* v : jr::Find(j, "ServerCertInfoList")) {
    if (v->is_null()) continue;
    if (!v->is_array()) {
      return core::Errorf("json: cannot unmarshal %s into field ServerCertInfoList of type list",
                          jr::KindName(*v));
    }
    r.ServerCertInfoList.clear();
    for (const auto& e : *v) {
      serverCertInfo info;
      if (!e.is_null()) RETURN_IF_ERROR(ReadInfo(e, info));
      r.ServerCertInfoList.push_back(info);
    }
  }
  return r;
}

}  // namespace

const std::vector<std::string>& pinnedSignerKeys() {
  static const std::vector<std::string> kKeys = {
#include "pinned_signer_keys.inc"
  };
  return kKeys;
}

std::vector<serverCertInfo> serverCertResult::GetCertificates() const {
  if (!ServerCertInfoList.empty()) return ServerCertInfoList;
  if (!ServerCertInfo.PublicKey.empty() && !ServerCertInfo.Thumbprint.empty()) {
    return {ServerCertInfo};
  }
  return {};
}

std::string getThumbprint(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  X509_digest(cert, EVP_sha1(), md, &n);
  return UpperHex(md, n);
}

core::Status verifyCertificate(X509* cert, const std::vector<serverCertInfo>& list) {
  if (cert == nullptr) return core::Error("CertPinning: no certificate");
  std::string key = RsaKeyHex(X509_get0_pubkey(cert));
  if (key.empty()) return core::Error("CertPinning : public key is not RSA format");
  std::string thumb = getThumbprint(cert);
  for (const auto& e : list) {
    if (e.PublicKey == key && e.Thumbprint == thumb) return core::Ok();
  }
  return core::Error("CertPinning: No pinned certificate is found");
}

core::Result<std::string> getSignedServerCert(const std::string& url,
                                              const std::shared_ptr<restapi::HttpClient>& client) {
  // The fetch goes through the pinned client's proxy and TLS settings, on a connection of its
  // own, so no connection it opens carries the pinned client's calls.
  auto fetch_client = std::make_shared<restapi::HttpClient>();
  fetch_client->timeout = client->timeout;
  fetch_client->transport = client->transport;
  ASSIGN_OR_RETURN(restapi::RestClient rc,
                   restapi::GetNewRestClient(url, [&] { return fetch_client; }));
  ASSIGN_OR_RETURN(restapi::BaseAPIResponse env,
                   rc.CallBaseAPI("/mobile/getsignedservercert", std::nullopt));
  std::string text = env.Result.value_or("");
  size_t b = text.find_first_not_of('"');
  size_t e = text.find_last_not_of('"');
  text = b == std::string::npos ? "" : text.substr(b, e - b + 1);
  auto der = settings::Base64Decode(text);
  if (!der.ok()) return core::Errorf("illegal base64 data in the pin list: %v", der.error());
  return std::string(der->begin(), der->end());
}

core::Result<PinList> getServerCert(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<PKCS7, P7Deleter> p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr ||
      p7->d.sign->contents == nullptr || !PKCS7_type_is_data(p7->d.sign->contents) ||
      p7->d.sign->contents->d.data == nullptr) {
    return core::Error("CertPinning : the pin list is not PKCS#7 signed data");
  }
  RETURN_IF_ERROR(verifySignerKey(p7.get()));
  ASN1_OCTET_STRING* os = p7->d.sign->contents->d.data;
  std::string content(reinterpret_cast<const char*>(os->data), static_cast<size_t>(os->length));
  ASSIGN_OR_RETURN(serverCertResult list, DecodeList(content));
  PinList out;
  out.disabled = list.HostCertificatePinningDisabled;
  for (auto info : list.GetCertificates()) {
    auto key = settings::Base64Decode(info.PublicKey);
    if (!key.ok()) return core::Errorf("illegal base64 data in a pinned key: %v", key.error());
    info.PublicKey = UpperHex(key->data(), key->size());
    info.Thumbprint = Upper(info.Thumbprint);
    out.certs.push_back(std::move(info));
  }
  return out;
}

core::Status Apply(const std::string& url, const std::shared_ptr<restapi::HttpClient>& client) {
  bool on = brand::COMPANY != "Marvalen";
  auto setting = settings::GetBoolSetting("EnableCertPinning");
  if (setting.ok()) on = *setting;
  if (!on) return core::Ok();
  logging::Debug("Cert Pinning handling Applied");
  if (!client) return core::Error("Cert Pinning: cannot apply the transport settings");
  ASSIGN_OR_RETURN(std::string der, getSignedServerCert(url, client));
  ASSIGN_OR_RETURN(PinList list, getServerCert(der));
  if (list.disabled) {
    logging::Debug("Cert Pinning is disabled by cloud side");
    return core::Ok();
  }
  // New TLS settings: the ordinary validation switched on whatever "agent.cert.validate"
  // said, plus the pin check; the proxy stays.
  auto pinned = std::make_shared<restapi::Transport>();
  if (client->transport) *pinned = *client->transport;
  pinned->verify = true;
  auto certs = std::make_shared<const std::vector<serverCertInfo>>(std::move(list.certs));
  pinned->peer_check = [certs](X509* leaf) { return verifyCertificate(leaf, *certs); };
  pinned->version++;
  client->transport = pinned;
  return core::Ok();
}

}  // namespace certpinning
