// The HTTP client under every cloud request: one libcurl handle with its own cookie store,
// HTTP/1.1, gzip, a time limit over the whole exchange, an explicit proxy or none, and TLS
// that trusts the machine's trusted root store. Redirects are followed here, by rules of our
// own: https only, credentials never carried to another host, and a redirect that would send
// the request's body on (307, 308) only to the same host. A reply body larger than
// kMaxReplyBodySize (unpacked) is refused while it is read.
#pragma once

#include <openssl/x509.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace restapi {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The largest reply body read, after gzip is undone: far above any reply of the service.
inline constexpr size_t kMaxReplyBodySize = size_t{16} << 20;

// Runs in the TLS handshake once the chain has been validated, with the server's own
// certificate; an error refuses the connection and its text reaches the request's error.
using PeerCheck = std::function<core::Status(X509* leaf)>;

// Proxy and TLS settings, shared by the clients that take a transport over.
struct Transport {
  std::string proxy;     // a proxy URL, or empty for no proxy at all
  bool verify = true;    // validate the server's chain and name against the trusted roots
  PeerCheck peer_check;  // none unless certificate pinning installed one
  // Raised by whoever changes the settings above, so that no connection made under the old
  // settings carries a request made under the new ones.
  int version = 0;
};

struct HttpResponse {
  int status = 0;
  std::string body;
  HeaderList headers;  // of the last reply, in the order received
};

// What a request looked like on the wire (for the debug callback of tests).
using WireObserver = std::function<void(const std::string& header_block)>;

class CookieJar;

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // 0 or less: no limit. Covers connection, TLS, waiting for the headers and the body.
  std::chrono::nanoseconds timeout{0};
  // Null means a transport with default settings.
  std::shared_ptr<Transport> transport;

  // Gives the client a new, empty cookie store, replacing the one it had.
  void NewCookieStore();
  // The cookies held, as Netscape-format lines (for tests and the debug log).
  std::vector<std::string> Cookies() const;

  // Sends one request and reads the whole reply; `body` is sent only for POST. The error
  // names the method and URL and carries the cause's phrase ("connection refused", ...).
  core::Result<HttpResponse> Do(const std::string& method, const std::string& url,
                                const HeaderList& headers, const std::string& body);

  void SetWireObserverForTesting(WireObserver observer) { observer_ = std::move(observer); }

 private:
  struct Exchange;
  core::Result<HttpResponse> DoOnce(const std::string& method, const std::string& url,
                                    const HeaderList& headers, const std::string& body,
                                    std::string* location);
  static int VerifyCallback(X509_STORE_CTX* store_ctx, void* arg);
  static int SslContextCallback(void* curl, void* ssl_ctx, void* arg);

  void* curl_ = nullptr;
  std::shared_ptr<CookieJar> jar_;
  const Transport* handle_transport_ = nullptr;  // what the handle's connections were made under
  int handle_version_ = -1;
  PeerCheck active_check_;    // the check of the request under way
  std::string peer_failure_;  // the last refusal of the peer check
  WireObserver observer_;
};

using HttpClientFactory = std::function<std::shared_ptr<HttpClient>()>;

// The phrase Go-style callers look for, from a connect errno.
std::string ConnectFailureText(int os_errno);

}  // namespace restapi
