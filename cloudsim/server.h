// The stand-in cloud's HTTPS server on loopback: a route table, scripted faults per path and a
// log of every request. The tenant's REST contract is built on top of it (tenant.h).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cloudsim/ca.h"
#include "core/result.h"

namespace httplib {
class SSLServer;
}

namespace cloudsim {

// Percent-decoding as a server reads a request: each "%XX" is the byte it stands for; "+" is a
// blank in a form or a query (`plus_is_blank`) and itself in a path.
std::string PercentDecode(std::string_view text, bool plus_is_blank);

struct Request {
  std::string method;
  std::string path;                                          // decoded, without the query
  std::string query;                                         // raw, without "?"
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  std::string remote_addr;
  std::string listener;  // "host:port" of the server that took the request

  // The first value of a header (names without regard to case), or nullopt.
  std::optional<std::string> Header(const std::string& name) const;
  // Every value of a header, in order.
  std::vector<std::string> Headers(const std::string& name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

using Handler = std::function<Reply(const Request&)>;

// What a path answers instead of its handler, for the next `times` requests (-1: for good).
struct Fault {
  std::optional<Reply> reply;                   // any status and body
  std::chrono::milliseconds before_headers{0};  // a delay before anything is sent
  std::chrono::milliseconds inside_body{0};     // half the body, a delay, the rest
  bool close_in_body = false;                   // headers, then the connection is dropped
  std::string redirect_to;                      // a Location: another path, host or scheme
  int redirect_status = 302;
  std::vector<std::string> set_cookies;  // Set-Cookie lines added to the reply
  int times = -1;
};

class Server {
 public:
  // Serves on `host` (127.0.0.1 or 127.0.0.2), port 0 (any free port) unless given.
  Server(const CertificateAuthority& ca, std::string host = "127.0.0.1", int port = 0,
         bool rsa_key = false);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  core::Status Start();
  void Stop();

  int port() const { return port_; }
  const std::string& host() const { return host_; }
  // "https://127.0.0.1:PORT"
  std::string BaseUrl() const;
  // The certificate the server presents (null when it could not be made).
  X509* cert() const { return cert_.get(); }

  // A handler for one method and exact path; a path ending in "*" matches its prefix.
  void Handle(const std::string& method, const std::string& path, Handler handler);
  void SetFault(const std::string& path, Fault fault);
  // Serves, besides its own, every route of `other` (a tenant's second listener: a pod on
  // another address). `other` must outlive this server's serving.
  void ServeRoutesOf(const Server& other);
  void ClearFaults();

  std::vector<Request> Log() const;
  void ClearLog();

 private:
  struct Route {
    std::string method;
    std::string path;
    Handler handler;
  };
  void Serve(const Request& req, void* res);
  std::optional<Fault> TakeFault(const std::string& path);
  const Handler* FindRoute(const std::string& method, const std::string& path) const;

  std::string host_;
  int port_;
  X509Ptr cert_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mu_;  // guards routes_, faults_, log_
  std::vector<Route> routes_;
  std::map<std::string, Fault> faults_;
  std::vector<Request> log_;
  const Server* shared_ = nullptr;
};

// A JSON reply of the cloud's kind: {"success":..., "Result":..., "Message":...}.
Reply EnvelopeReply(bool success, const std::string& result_json, const std::string& message);

}  // namespace cloudsim
