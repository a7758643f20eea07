// A cloud tenant on the stand-in server: the OAuth token endpoint (client credentials, token
// lifetimes and revocation), the signed certificate-pin list in each of the forms the client
// must handle, and REST routes that demand a valid token. It refuses what the real cloud
// refuses: an unknown application, wrong client credentials, a missing or expired token, a
// form that is not the client-credentials grant.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloudsim/ca.h"
#include "cloudsim/server.h"
#include "core/result.h"

namespace cloudsim {

struct OauthApp {
  std::string app_id;
  std::string client_id;
  std::string client_secret;
  std::vector<std::string> scopes;  // empty: any scope
};

// How "/mobile/getsignedservercert" answers.
enum class PinMode {
  kValid,        // the server's certificate, signed by the first pinned signer
  kWrongSigner,  // signed by a key that is not pinned
  kTampered,     // content changed after signing
  kNotBase64,    // a Result that is not base64
  kTwoSigners,   // signed by both pinned signers
  kEcSigner,     // signed by an EC key
  kDisabled,     // the cloud asks the client not to pin
  kEmpty,        // no entry, and a single entry without thumbprint
  kCustom,       // the entries given by SetPinEntries, signed by the first pinned signer
};
core::Result<PinMode> PinModeFromName(const std::string& name);

struct PinEntry {
  std::string thumbprint;  // hexadecimal SHA-1 of the certificate's DER
  std::string public_key;  // base64 of the RSA key's PKCS#1 DER
};

// The pin entry of a certificate (its key must be RSA).
core::Result<PinEntry> PinEntryOf(X509* cert);
core::Result<PkeyPtr> LoadPrivateKeyPem(const std::string& path);

struct Token {
  std::string app_id;
  std::string client_id;
  std::string scope;
  std::chrono::steady_clock::time_point expires;  // max() for never
  bool revoked = false;
};

class Tenant {
 public:
  // Installs the tenant's routes on `server`. The two signer keys are the private halves of
  // the client's pinned signer keys; without them the pin list cannot be served validly.
  Tenant(Server& server, PkeyPtr signer1, PkeyPtr signer2);

  void AddApp(OauthApp app);
  // Lifetime of tokens issued from now on; 0 leaves "expires_in" out.
  void SetTokenLifetime(std::chrono::seconds lifetime);
  void RevokeAllTokens();
  // Tokens issued so far, in order.
  std::vector<std::string> IssuedTokens() const;

  void SetPinMode(PinMode mode);
  void SetPinEntries(std::vector<PinEntry> entries, bool disabled = false);

  // A REST route that demands "Authorization: Bearer <valid token>"; anything else is a 401.
  void HandleAuthorized(const std::string& path, Handler handler);
  // The valid token the request carries, if any.
  std::optional<Token> TokenOf(const Request& req) const;
  // The application goes: no new token for it, and every token given for it is refused.
  void RemoveApp(const std::string& app_id);

  // The signed pin list as the route serves it now (base64 of PKCS#7 DER, or junk).
  core::Result<std::string> SignedPinList();

 private:
  Reply TokenEndpoint(const Request& req);
  bool TokenValid(const Request& req);

  Server& server_;
  PkeyPtr signer1_, signer2_;
  mutable std::mutex mu_;  // guards everything below
  std::vector<OauthApp> apps_;
  std::chrono::seconds lifetime_{3600};
  std::map<std::string, Token> tokens_;
  std::vector<std::string> issued_;
  PinMode pin_mode_ = PinMode::kValid;
  std::vector<PinEntry> custom_entries_;
  bool custom_disabled_ = false;
  uint64_t next_token_ = 1;
};

}  // namespace cloudsim
