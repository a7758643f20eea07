#include "platform/common/net/offline_net.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "core/format.h"
#include "platform/common/trust/trusted_roots.h"
#include "settings/store.h"

namespace common {
namespace {

CURLcode AddRootsToContext(CURL*, void* ssl_ctx, void*) {
  AddMachineTrustedRoots(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx)));
  return CURLE_OK;
}

std::mutex setting_mu;  // guards ProcessSetting()

// The settings store unless a test puts another source in its place.
DurationSetting& ProcessSetting() {
  static DurationSetting* source = new DurationSetting(&settings::GetTimeDurationSetting);
  return *source;
}

}  // namespace

std::chrono::nanoseconds PingTimeout(const NetProbeOptions& options) {
  DurationSetting source = options.setting;
  if (!source) {
    std::lock_guard lock(setting_mu);
    source = ProcessSetting();
  }
  if (!source) return kDefaultPingTimeout;
  core::Result<std::chrono::nanoseconds> value = source(kPingTimeoutSetting);
  // Zero would mean no limit at all, which is what the bound is there to prevent.
  if (!value.ok() || *value <= std::chrono::nanoseconds::zero()) return kDefaultPingTimeout;
  return *value;
}

namespace {

std::string StatusText(long code) {
  switch (code) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

struct Probe {
  std::string status_line;  // of the last response seen
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    static_cast<Probe*>(user)->status_line = std::string(line);
  }
  return n;
}

// Headers are the answer; the body is not waited for (the transfer stops at its first bytes).
size_t OnBody(char*, size_t, size_t, void*) { return 0; }

// "200 OK" from "HTTP/1.1 200 OK", and from "HTTP/2 200" too.
std::string StatusFrom(const std::string& status_line, long code) {
  size_t sp = status_line.find(' ');
  std::string rest = sp == std::string::npos ? "" : status_line.substr(sp + 1);
  size_t sp2 = rest.find(' ');
  if (sp2 != std::string::npos && sp2 + 1 < rest.size()) return rest;
  std::string text = StatusText(code);
  return text.empty() ? core::Format("%d", code) : core::Format("%d %s", code, text);
}

core::Error TransportError(std::string_view url, CURLcode rc, long os_errno, const char* detail) {
  std::string reason;
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    reason = "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
  } else if (rc == CURLE_COULDNT_CONNECT && os_errno == ECONNREFUSED) {
    reason = "dial tcp: connect: connection refused";
  } else if (rc == CURLE_COULDNT_CONNECT && os_errno == ENETUNREACH) {
    reason = "dial tcp: connect: network is unreachable";
  } else {
    reason = detail[0] != '\0' ? detail : curl_easy_strerror(rc);
  }
  return core::Errorf("Get %q: %s", url, reason);
}

}  // namespace

void SetDurationSetting(DurationSetting source) {
  std::lock_guard lock(setting_mu);
  ProcessSetting() = std::move(source);
}

NetProbeResult CheckOfflineNet(std::string_view url, const NetProbeOptions& options) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  NetProbeResult result;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    result.error = core::Errorf("Get %q: the HTTP client could not be created", url);
    return result;
  }
  std::string url_text(url);
  long timeout_ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(PingTimeout(options)).count());
  if (timeout_ms < 1) timeout_ms = 1;
  Probe probe;
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Only the web's schemes: the URL is a setting, and a redirect comes from the network.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &probe);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_blob roots{};
  if (!options.trusted_roots_pem.empty()) {
    roots.data = const_cast<char*>(options.trusted_roots_pem.data());
    roots.len = options.trusted_roots_pem.size();
    roots.flags = CURL_BLOB_COPY;
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &roots);
  } else {
    // As a Windows client does, trust the machine's root store and nothing else.
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &AddRootsToContext);
  }

  CURLcode rc = curl_easy_perform(c);
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  if (code == 0) {
    long os_errno = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
    result.error = TransportError(url, rc, os_errno, errbuf);
    return result;
  }
  result.offline = false;
  result.status = StatusFrom(probe.status_line, code);
  return result;
}

}  // namespace common
