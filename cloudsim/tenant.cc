#include "cloudsim/tenant.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/format.h"

namespace cloudsim {
namespace {

std::string Base64(const unsigned char* p, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

std::optional<std::string> Unbase64(const std::string& s) {
  if (s.size() % 4 != 0) return std::nullopt;
  std::string out(s.size() / 4 * 3 + 1, '\0');
  int len =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (len < 0) return std::nullopt;
  size_t pad = 0;
  if (!s.empty() && s.back() == '=') ++pad;
  if (s.size() > 1 && s[s.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(len) - pad);
  return out;
}

std::string Hex(const unsigned char* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(d[p[i] >> 4]);
    s.push_back(d[p[i] & 15]);
  }
  return s;
}

std::map<std::string, std::string> ParseForm(const std::string& body) {
  std::map<std::string, std::string> form;
  size_t pos = 0;
  while (pos <= body.size()) {
    size_t amp = body.find('&', pos);
    std::string pair = body.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      form[PercentDecode(pair.substr(0, eq), true)] =
          eq == std::string::npos ? "" : PercentDecode(pair.substr(eq + 1), true);
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return form;
}

Reply OauthError(int status, const std::string& code, const std::string& description) {
  Reply r;
  r.status = status;
  r.body = nlohmann::json{{"error", code}, {"error_description", description}}.dump();
  return r;
}

X509Ptr SelfSigned(EVP_PKEY* key, const std::string& cn) {
  X509Ptr x(X509_new());
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600L * 24 * 365);
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(x.get(), name);
  X509_set_pubkey(x.get(), key);
  X509_sign(x.get(), key, EVP_sha256());
  return x;
}

struct P7Deleter {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};

// PKCS#7 signed data over `content` by each of `keys`, carrying their certificates.
core::Result<std::string> Sign(const std::string& content, const std::vector<EVP_PKEY*>& keys,
                               bool tamper) {
  std::vector<X509Ptr> certs;
  BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  std::unique_ptr<PKCS7, P7Deleter> p7(
      PKCS7_sign(nullptr, nullptr, nullptr, in, PKCS7_BINARY | PKCS7_PARTIAL));
  bool ok = p7 != nullptr;
  for (size_t i = 0; ok && i < keys.size(); ++i) {
    certs.push_back(SelfSigned(keys[i], core::Format("pin list signer %d", i + 1)));
    ok = PKCS7_sign_add_signer(p7.get(), certs.back().get(), keys[i], EVP_sha256(), PKCS7_BINARY) !=
         nullptr;
  }
  ok = ok && PKCS7_final(p7.get(), in, PKCS7_BINARY) == 1;
  BIO_free(in);
  if (!ok) return core::Error("cloudsim: signing the pin list failed");
  if (tamper) {
    ASN1_OCTET_STRING* os = p7->d.sign->contents->d.data;
    if (os != nullptr && os->length > 0) os->data[os->length / 2] ^= 0x01;
  }
  unsigned char* der = nullptr;
  int n = i2d_PKCS7(p7.get(), &der);
  if (n <= 0) return core::Error("cloudsim: encoding the pin list failed");
  std::string b64 = Base64(der, static_cast<size_t>(n));
  OPENSSL_free(der);
  return b64;
}

nlohmann::json EntryJson(const PinEntry& e) {
  return nlohmann::json{{"Thumbprint", e.thumbprint}, {"PublicKey", e.public_key}};
}

}  // namespace

core::Result<PinMode> PinModeFromName(const std::string& name) {
  static const std::map<std::string, PinMode> kModes = {{"valid", PinMode::kValid},
                                                        {"wrong-signer", PinMode::kWrongSigner},
                                                        {"tampered", PinMode::kTampered},
                                                        {"not-base64", PinMode::kNotBase64},
                                                        {"two-signers", PinMode::kTwoSigners},
                                                        {"ec-signer", PinMode::kEcSigner},
                                                        {"disabled", PinMode::kDisabled},
                                                        {"empty", PinMode::kEmpty}};
  auto it = kModes.find(name);
  if (it == kModes.end()) return core::Errorf("unknown pin mode %q", name);
  return it->second;
}

core::Result<PinEntry> PinEntryOf(X509* cert) {
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    return core::Error("cloudsim: the certificate's key is not RSA");
  }
  unsigned char* der = nullptr;
  int n = i2d_PublicKey(key, &der);  // PKCS#1 RSAPublicKey for an RSA key
  if (n <= 0) return core::Error("cloudsim: encoding the key failed");
  PinEntry e;
  e.public_key = Base64(der, static_cast<size_t>(n));
  OPENSSL_free(der);
  unsigned char md[20];
  unsigned int len = 0;
  X509_digest(cert, EVP_sha1(), md, &len);
  e.thumbprint = Hex(md, len);
  return e;
}

core::Result<PkeyPtr> LoadPrivateKeyPem(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return core::Errorf("cannot open %s", path);
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (key == nullptr) return core::Errorf("%s holds no private key", path);
  return PkeyPtr(key);
}

Tenant::Tenant(Server& server, PkeyPtr signer1, PkeyPtr signer2)
    : server_(server), signer1_(std::move(signer1)), signer2_(std::move(signer2)) {
  server_.Handle("POST", "/oauth2/token/*", [this](const Request& r) { return TokenEndpoint(r); });
  server_.Handle("POST", "/mobile/getsignedservercert", [this](const Request&) {
    auto signed_list = SignedPinList();
    if (!signed_list.ok()) return EnvelopeReply(false, "", signed_list.error().text());
    return EnvelopeReply(true, nlohmann::json(*signed_list).dump(), "");
  });
}

void Tenant::AddApp(OauthApp app) {
  std::lock_guard lock(mu_);
  apps_.push_back(std::move(app));
}

void Tenant::SetTokenLifetime(std::chrono::seconds lifetime) {
  std::lock_guard lock(mu_);
  lifetime_ = lifetime;
}

void Tenant::RevokeAllTokens() {
  std::lock_guard lock(mu_);
  for (auto& [k, t] : tokens_) t.revoked = true;
}

std::vector<std::string> Tenant::IssuedTokens() const {
  std::lock_guard lock(mu_);
  return issued_;
}

void Tenant::SetPinMode(PinMode mode) {
  std::lock_guard lock(mu_);
  pin_mode_ = mode;
}

void Tenant::SetPinEntries(std::vector<PinEntry> entries, bool disabled) {
  std::lock_guard lock(mu_);
  pin_mode_ = PinMode::kCustom;
  custom_entries_ = std::move(entries);
  custom_disabled_ = disabled;
}

Reply Tenant::TokenEndpoint(const Request& req) {
  const std::string prefix = "/oauth2/token/";
  // The path is decoded: an app id the client escaped compares as the id itself.
  std::string app_id = req.path.substr(prefix.size());
  auto content_type = req.Header("Content-Type");
  if (!content_type || content_type->rfind("application/x-www-form-urlencoded", 0) != 0) {
    return OauthError(400, "invalid_request", "the body must be a form");
  }
  auto form = ParseForm(req.body);
  if (form["grant_type"] != "client_credentials") {
    return OauthError(400, "unsupported_grant_type", "only client_credentials is supported");
  }
  auto auth = req.Header("Authorization");
  std::string id, secret;
  if (auth && auth->rfind("Basic ", 0) == 0) {
    if (auto decoded = Unbase64(auth->substr(6))) {
      auto colon = decoded->find(':');
      if (colon != std::string::npos) {
        id = decoded->substr(0, colon);
        secret = decoded->substr(colon + 1);
      }
    }
  }
  std::lock_guard lock(mu_);
  auto app = std::find_if(apps_.begin(), apps_.end(),
                          [&](const OauthApp& a) { return a.app_id == app_id; });
  if (app == apps_.end()) {
    return OauthError(400, "invalid_request", core::Format("unknown app %s", app_id));
  }
  if (id.empty() || id != app->client_id || secret != app->client_secret) {
    return OauthError(401, "invalid_client", "client authentication failed");
  }
  const std::string& scope = form["scope"];
  if (!app->scopes.empty() &&
      std::find(app->scopes.begin(), app->scopes.end(), scope) == app->scopes.end()) {
    return OauthError(400, "invalid_scope", core::Format("scope %s is not granted", scope));
  }
  unsigned char raw[16];
  RAND_bytes(raw, sizeof(raw));
  std::string token = core::Format("tok%d-%s", next_token_++, Hex(raw, sizeof(raw)));
  Token t{app_id, id, scope, std::chrono::steady_clock::time_point::max(), false};
  nlohmann::json j{{"access_token", token}, {"token_type", "Bearer"}, {"scope", scope}};
  if (lifetime_.count() > 0) {
    t.expires = std::chrono::steady_clock::now() + lifetime_;
    j["expires_in"] = lifetime_.count();
  }
  tokens_[token] = t;
  issued_.push_back(token);
  Reply r;
  r.body = j.dump();
  return r;
}

bool Tenant::TokenValid(const Request& req) { return TokenOf(req).has_value(); }

std::optional<Token> Tenant::TokenOf(const Request& req) const {
  auto auth = req.Header("Authorization");
  if (!auth || auth->rfind("Bearer ", 0) != 0) return std::nullopt;
  std::lock_guard lock(mu_);
  auto it = tokens_.find(auth->substr(7));
  if (it == tokens_.end() || it->second.revoked ||
      std::chrono::steady_clock::now() >= it->second.expires) {
    return std::nullopt;
  }
  return it->second;
}

void Tenant::RemoveApp(const std::string& app_id) {
  std::lock_guard lock(mu_);
  std::erase_if(apps_, [&](const OauthApp& a) { return a.app_id == app_id; });
  for (auto& [value, token] : tokens_) {
    if (token.app_id == app_id) token.revoked = true;
  }
}

void Tenant::HandleAuthorized(const std::string& path, Handler handler) {
  server_.Handle("POST", path, [this, handler](const Request& req) {
    if (!TokenValid(req)) {
      Reply r;
      r.status = 401;
      r.body = R"({"success":false,"Message":"Unauthorized"})";
      return r;
    }
    return handler(req);
  });
}

core::Result<std::string> Tenant::SignedPinList() {
  PinMode mode;
  std::vector<PinEntry> custom;
  bool custom_disabled;
  {
    std::lock_guard lock(mu_);
    mode = pin_mode_;
    custom = custom_entries_;
    custom_disabled = custom_disabled_;
  }
  if (mode == PinMode::kNotBase64) return std::string("%%% not base64 %%%");
  nlohmann::json list{{"HostCertificatePinningDisabled", false},
                      {"ServerCertInfo", nlohmann::json::object()},
                      {"ServerCertInfoList", nlohmann::json::array()}};
  if (mode == PinMode::kCustom) {
    for (const auto& e : custom) list["ServerCertInfoList"].push_back(EntryJson(e));
    list["HostCertificatePinningDisabled"] = custom_disabled;
  } else if (mode == PinMode::kEmpty) {
    auto own = server_.cert() ? PinEntryOf(server_.cert()) : core::Result<PinEntry>(PinEntry{});
    list["ServerCertInfo"] =
        nlohmann::json{{"PublicKey", own.ok() ? own->public_key : ""}, {"Thumbprint", ""}};
  } else {
    if (server_.cert() == nullptr) return core::Error("cloudsim: the server has no certificate");
    ASSIGN_OR_RETURN(PinEntry own, PinEntryOf(server_.cert()));
    list["ServerCertInfoList"].push_back(EntryJson(own));
    list["HostCertificatePinningDisabled"] = mode == PinMode::kDisabled;
  }
  std::string content = list.dump();
  switch (mode) {
    case PinMode::kWrongSigner: {
      PkeyPtr other(EVP_RSA_gen(2048));
      return Sign(content, {other.get()}, false);
    }
    case PinMode::kEcSigner: {
      PkeyPtr ec(EVP_EC_gen("P-256"));
      return Sign(content, {ec.get()}, false);
    }
    case PinMode::kTwoSigners:
      return Sign(content, {signer1_.get(), signer2_.get()}, false);
    case PinMode::kTampered:
      return Sign(content, {signer1_.get()}, true);
    default:
      if (!signer1_) return core::Error("cloudsim: no pin list signer key");
      return Sign(content, {signer1_.get()}, false);
  }
}

}  // namespace cloudsim
