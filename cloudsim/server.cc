#include "cloudsim/server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/format.h"

namespace cloudsim {
namespace {

bool EqualFold(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Sleeps in small steps so that Stop is not held up by a scripted delay.
void SleepUnlessStopping(std::chrono::milliseconds d, const std::atomic<bool>& stopping) {
  auto end = std::chrono::steady_clock::now() + d;
  while (!stopping && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PercentDecode(std::string_view text, bool plus_is_blank) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    int hi = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
    int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
    if (text[i] == '%' && hi >= 0 && lo >= 0) {
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(plus_is_blank && text[i] == '+' ? ' ' : text[i]);
    }
  }
  return out;
}

std::optional<std::string> Request::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> Request::Headers(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) out.push_back(v);
  }
  return out;
}

Server::Server(const CertificateAuthority& ca, std::string host, int port, bool rsa_key)
    : host_(std::move(host)), port_(port) {
  auto pair = ca.Issue(host_, {"localhost"}, {host_}, rsa_key);
  if (pair.ok()) {
    X509_up_ref(pair->cert.get());
    cert_.reset(pair->cert.get());
    // The server context takes its own references to the certificate and key.
    server_ = std::make_unique<httplib::SSLServer>(pair->cert.get(), pair->key.get());
  }
}

Server::~Server() { Stop(); }

std::string Server::BaseUrl() const { return core::Format("https://%s:%d", host_, port_); }

core::Status Server::Start() {
  if (!server_ || !server_->is_valid())
    return core::Error("cloudsim: TLS server could not be made");
  auto handler = [this](const httplib::Request& hreq, httplib::Response& hres) {
    Request req;
    req.method = hreq.method;
    // Decoded here from the request line as sent, whatever the HTTP library makes of it.
    auto q = hreq.target.find('?');
    req.path = PercentDecode(std::string_view(hreq.target).substr(0, q), false);
    if (q != std::string::npos) req.query = hreq.target.substr(q + 1);
    // httplib keeps headers in a multimap sorted by name; the order of the lines as sent is
    // not kept, so same-name lines stay in order but the overall order is by name.
    for (const auto& [k, v] : hreq.headers) req.headers.emplace_back(k, v);
    req.body = hreq.body;
    req.remote_addr = hreq.remote_addr;
    req.listener = core::Format("%s:%d", host_, port_);
    Serve(req, &hres);
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  server_->set_keep_alive_max_count(100);
  // Replies go out as headers and body in two writes; without this each waits for an ACK.
  server_->set_tcp_nodelay(true);
  if (port_ == 0) {
    port_ = server_->bind_to_any_port(host_.c_str());
    if (port_ <= 0) return core::Errorf("cloudsim: cannot bind %s", host_);
  } else if (!server_->bind_to_port(host_.c_str(), port_)) {
    return core::Errorf("cloudsim: cannot bind %s:%d", host_, port_);
  }
  auto returned = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, returned] {
    server_->listen_after_bind();
    *returned = true;
  });
  // httplib's stop() does nothing until the listener runs, so a Stop() that came first would
  // leave the thread in accept() for good: wait until it runs (or has already given up).
  while (!server_->is_running() && !*returned)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return core::Ok();
}

void Server::Stop() {
  stopping_ = true;
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

void Server::Handle(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mu_);
  routes_.push_back(Route{method, path, std::move(handler)});
}

void Server::SetFault(const std::string& path, Fault fault) {
  std::lock_guard lock(mu_);
  faults_[path] = std::move(fault);
}

void Server::ServeRoutesOf(const Server& other) {
  std::lock_guard lock(mu_);
  shared_ = &other;
}

void Server::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

std::vector<Request> Server::Log() const {
  std::lock_guard lock(mu_);
  return log_;
}

void Server::ClearLog() {
  std::lock_guard lock(mu_);
  log_.clear();
}

std::optional<Fault> Server::TakeFault(const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = faults_.find(path);
  if (it == faults_.end()) return std::nullopt;
  Fault f = it->second;
  if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
  return f;
}

const Handler* Server::FindRoute(const std::string& method, const std::string& path) const {
  for (const auto& r : routes_) {
    if (r.method != method) continue;
    if (r.path == path) return &r.handler;
    if (!r.path.empty() && r.path.back() == '*' &&
        path.compare(0, r.path.size() - 1, r.path, 0, r.path.size() - 1) == 0) {
      return &r.handler;
    }
  }
  return nullptr;
}

void Server::Serve(const Request& req, void* raw_res) {
  auto& res = *static_cast<httplib::Response*>(raw_res);
  {
    std::lock_guard lock(mu_);
    log_.push_back(req);
  }
  std::optional<Fault> fault = TakeFault(req.path);
  Reply reply;
  if (fault && fault->before_headers.count() > 0)
    SleepUnlessStopping(fault->before_headers, stopping_);
  if (fault && !fault->redirect_to.empty()) {
    reply.status = fault->redirect_status;
    reply.body.clear();
    reply.headers.emplace_back("Location", fault->redirect_to);
  } else if (fault && fault->reply) {
    reply = *fault->reply;
  } else {
    Handler handler;
    const Server* shared = nullptr;
    {
      std::lock_guard lock(mu_);
      const Handler* h = FindRoute(req.method, req.path);
      if (h != nullptr) handler = *h;
      shared = shared_;
    }
    if (!handler && shared != nullptr) {
      std::lock_guard lock(shared->mu_);
      const Handler* h = shared->FindRoute(req.method, req.path);
      if (h != nullptr) handler = *h;
    }
    if (handler) {
      reply = handler(req);
    } else {
      // The cloud answers an unknown path as a web server does.
      reply.status = 404;
      reply.content_type = "text/html";
      reply.body = "<html><body>404 Not Found</body></html>";
    }
  }
  res.status = reply.status;
  for (const auto& [k, v] : reply.headers) res.set_header(k.c_str(), v);
  if (fault) {
    for (const auto& c : fault->set_cookies) res.set_header("Set-Cookie", c);
  }
  if (fault && (fault->inside_body.count() > 0 || fault->close_in_body)) {
    auto body = std::make_shared<std::string>(reply.body);
    auto delay = fault->inside_body;
    bool close = fault->close_in_body;
    const std::atomic<bool>* stopping = &stopping_;
    res.set_content_provider(
        body->size(), reply.content_type,
        [body, delay, close, stopping](size_t offset, size_t, httplib::DataSink& sink) {
          size_t half = body->size() / 2;
          if (offset == 0) {
            if (half > 0) sink.write(body->data(), half);
            if (close) return false;
            SleepUnlessStopping(delay, *stopping);
            return true;
          }
          sink.write(body->data() + offset, body->size() - offset);
          return true;
        });
    return;
  }
  res.set_content(reply.body, reply.content_type.c_str());
}

Reply EnvelopeReply(bool success, const std::string& result_json, const std::string& message) {
  nlohmann::json j;
  j["success"] = success;
  j["Result"] = result_json.empty() ? nlohmann::json(nullptr) : nlohmann::json::parse(result_json);
  j["Message"] = message.empty() ? nlohmann::json(nullptr) : nlohmann::json(message);
  Reply r;
  r.body = j.dump();
  return r;
}

}  // namespace cloudsim
