#include "rest/vimbry-kit/restapi/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/format.h"
#include "platform/common/redact.h"
#include "platform/common/trust/trusted_roots.h"
#include "platform/win32.h"

namespace restapi {

// One cookie store: a libcurl share that holds cookies only.
class CookieJar {
 public:
  CookieJar() : share_(curl_share_init()) {
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
  ~CookieJar() { curl_share_cleanup(share_); }
  CURLSH* share() const { return share_; }

 private:
  CURLSH* share_;
};

namespace {

std::once_flag g_curl_init;

bool HasControl(const std::string& s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

struct BodyState {
  std::string* body;
  bool too_large = false;
};

// Stops the transfer (libcurl's write error) once the body, unpacked, would pass the cap.
size_t CollectBody(char* data, size_t size, size_t n, void* arg) {
  auto* st = static_cast<BodyState*>(arg);
  if (st->body->size() + size * n > kMaxReplyBodySize) {
    st->too_large = true;
    return 0;
  }
  st->body->append(data, size * n);
  return size * n;
}

struct HeaderState {
  bool got_status = false;
  HeaderList headers;
};

size_t CollectHeader(char* data, size_t size, size_t n, void* arg) {
  auto* st = static_cast<HeaderState*>(arg);
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    st->got_status = true;
    st->headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    st->headers.emplace_back(line.substr(0, colon), value);
  }
  return size * n;
}

int DebugCallback(CURL*, curl_infotype type, char* data, size_t size, void* arg) {
  if (type == CURLINFO_HEADER_OUT) (*static_cast<WireObserver*>(arg))(std::string(data, size));
  return 0;
}

std::string HostOf(const std::string& url) {
  CURLU* u = curl_url();
  std::string host;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* h = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK) {
      host = h;
      curl_free(h);
    }
  }
  curl_url_cleanup(u);
  std::transform(host.begin(), host.end(), host.begin(), ::tolower);
  return host;
}

std::string SchemeOf(const std::string& url) {
  CURLU* u = curl_url();
  std::string scheme;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* s = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK) {
      scheme = s;
      curl_free(s);
    }
  }
  curl_url_cleanup(u);
  return scheme;
}

bool EqualFold(const std::string& a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string MethodName(const std::string& method) {
  // Go's spelling in the error texts: "Post", "Get".
  std::string m = method;
  std::transform(m.begin(), m.end(), m.begin(), ::tolower);
  if (!m.empty()) m[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(m[0])));
  return m;
}

constexpr int kMaxRedirects = 10;

// A URL as error texts show it: a query may hold a one-time code, a user part a password.
std::string Shown(const std::string& url) { return common::RedactUrls(url); }

}  // namespace

std::string ConnectFailureText(int os_errno) {
  switch (os_errno) {
    case ECONNREFUSED:
      return "dial tcp: connect: connection refused";
    case ENETUNREACH:
      return "dial tcp: connect: network is unreachable";
    case EHOSTUNREACH:
      return "dial tcp: connect: no route to host";
    default:
      return core::Format("dial tcp: connect: %s", std::strerror(os_errno));
  }
}

HttpClient::HttpClient() : jar_(std::make_shared<CookieJar>()) {
  std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpClient::~HttpClient() {
  if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

void HttpClient::NewCookieStore() {
  auto jar = std::make_shared<CookieJar>();
  // The handle lets go of the old store before the store is freed.
  if (curl_ != nullptr) curl_easy_setopt(static_cast<CURL*>(curl_), CURLOPT_SHARE, jar->share());
  jar_ = std::move(jar);
}

std::vector<std::string> HttpClient::Cookies() const {
  std::vector<std::string> out;
  if (curl_ == nullptr) return out;
  struct curl_slist* list = nullptr;
  curl_easy_getinfo(static_cast<CURL*>(curl_), CURLINFO_COOKIELIST, &list);
  for (auto* l = list; l != nullptr; l = l->next) out.emplace_back(l->data);
  curl_slist_free_all(list);
  return out;
}

int HttpClient::VerifyCallback(X509_STORE_CTX* store_ctx, void* arg) {
  auto* self = static_cast<HttpClient*>(arg);
  int ok = X509_verify_cert(store_ctx);
  if (ok != 1 || !self->active_check_) return ok;
  X509* leaf = X509_STORE_CTX_get0_cert(store_ctx);
  if (leaf == nullptr) {
    self->peer_failure_ = "the server presented no certificate";
    X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  core::Status st = self->active_check_(leaf);
  if (!st.ok()) {
    self->peer_failure_ = st.error().text();
    X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  return 1;
}

int HttpClient::SslContextCallback(void*, void* ssl_ctx, void* arg) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  common::AddMachineTrustedRoots(SSL_CTX_get_cert_store(ctx));
  SSL_CTX_set_cert_verify_callback(ctx, &HttpClient::VerifyCallback, arg);
  return CURLE_OK;
}

core::Result<HttpResponse> HttpClient::Do(const std::string& method, const std::string& url,
                                          const HeaderList& headers, const std::string& body) {
  for (const auto& [name, value] : headers) {
    if (name.empty() || HasControl(name) || HasControl(value) ||
        name.find(':') != std::string::npos) {
      return core::Errorf("%s \"%s\": net/http: invalid header field for %q", MethodName(method),
                          Shown(url), name);
    }
  }
  std::string current_method = method;
  std::string current_url = url;
  std::string current_body = body;
  HeaderList current_headers = headers;
  std::string original_host = HostOf(url);
  for (int hop = 0;; ++hop) {
    std::string location;
    ASSIGN_OR_RETURN(HttpResponse r,
                     DoOnce(current_method, current_url, current_headers, current_body, &location));
    bool redirect = (r.status == 301 || r.status == 302 || r.status == 303 || r.status == 307 ||
                     r.status == 308) &&
                    !location.empty();
    if (!redirect) return r;
    if (hop + 1 > kMaxRedirects) {
      return core::Errorf("%s \"%s\": stopped after %d redirects", MethodName(current_method),
                          Shown(location), kMaxRedirects);
    }
    // Tokens and one-time codes travel only over TLS and only to the host they were meant for.
    if (SchemeOf(location) != "https") {
      return core::Errorf("%s \"%s\": redirect to a URL that is not https refused",
                          MethodName(current_method), Shown(location));
    }
    bool repeats_body = r.status == 307 || r.status == 308;
    if (HostOf(location) != original_host) {
      // A 307 or 308 would carry the request's body (a password, a one-time code) on to a
      // host it was never meant for.
      if (repeats_body) {
        return core::Errorf("%s \"%s\": redirect with the request body to another host refused",
                            MethodName(current_method), Shown(location));
      }
      std::erase_if(current_headers, [](const auto& h) {
        return EqualFold(h.first, "Authorization") || EqualFold(h.first, "OneTimePass");
      });
    }
    if (!repeats_body) {
      current_method = "GET";
      current_body.clear();
    }
    current_url = location;
  }
}

core::Result<HttpResponse> HttpClient::DoOnce(const std::string& method, const std::string& url,
                                              const HeaderList& headers, const std::string& body,
                                              std::string* location) {
  const Transport defaults;
  const Transport& t = transport ? *transport : defaults;
  if (curl_ == nullptr || handle_transport_ != transport.get() || handle_version_ != t.version) {
    // Connections made under other settings are dropped with the old handle.
    if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
    curl_ = curl_easy_init();
    if (curl_ == nullptr) {
      return core::Errorf("%s \"%s\": cannot make a handle", method, Shown(url));
    }
    CURL* c = static_cast<CURL*>(curl_);
    curl_easy_setopt(c, CURLOPT_SHARE, jar_->share());
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");  // cookies in memory, none read from disk
    handle_transport_ = transport.get();
    handle_version_ = t.version;
  }
  CURL* c = static_cast<CURL*>(curl_);
  char errbuf[CURL_ERROR_SIZE] = {0};
  HttpResponse r;
  HeaderState hs;
  BodyState bs{&r.body};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(c, CURLOPT_USERAGENT, "vimbry-kit/1.1");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // An empty proxy text means no proxy, the environment's included.
  curl_easy_setopt(c, CURLOPT_PROXY, t.proxy.c_str());
  long timeout_ms = 0;
  if (timeout.count() > 0) {
    timeout_ms = static_cast<long>(std::max<int64_t>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()));
  }
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  // The trusted roots are the machine's root store only.
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, t.verify ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, t.verify ? 2L : 0L);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &HttpClient::SslContextCallback);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, this);
  active_check_ = t.peer_check;
  peer_failure_.clear();
  if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  struct curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) {
    // "Name;" is how libcurl sends a header whose value is empty.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &bs);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &CollectHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &hs);
  if (observer_) {
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &DebugCallback);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &observer_);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
  }
  CURLcode rc = curl_easy_perform(c);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(list);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  r.status = static_cast<int>(status);
  r.headers = std::move(hs.headers);
  if (rc != CURLE_OK) {
    std::string cause;
    long os_errno = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
    if (bs.too_large) {
      cause = core::Format("reply body larger than %d bytes refused", kMaxReplyBodySize);
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
      cause = hs.got_status ? "timed out (Client.Timeout exceeded while reading body)"
                            : "timed out (Client.Timeout exceeded while awaiting headers)";
    } else if (rc == CURLE_COULDNT_CONNECT && os_errno != 0) {
      cause = ConnectFailureText(static_cast<int>(os_errno));
    } else if (!peer_failure_.empty()) {
      cause = core::Format("tls: %s", peer_failure_);
    } else {
      cause = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    }
    return core::Errorf("%s \"%s\": %s", MethodName(method), Shown(url), Shown(cause));
  }
  if (location != nullptr) {
    char* loc = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &loc);
    location->assign(loc != nullptr ? loc : "");
  }
  return r;
}

}  // namespace restapi
