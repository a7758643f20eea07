#include "cloudsim/fixture_file.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/format.h"

namespace cloudsim {
namespace {

bool Loopback(const std::string& addr) {
  return addr.rfind("127.", 0) == 0 || addr == "::1" || addr == "localhost";
}

Reply Text(int status, const std::string& text) {
  Reply r;
  r.status = status;
  r.body = text;
  r.content_type = "text/plain";
  return r;
}

}  // namespace

core::Result<RunningTenant> StartTenantFromFixture(const std::string& fixture_path) {
  std::ifstream in(fixture_path);
  if (!in) return core::Errorf("cannot open %s", fixture_path);
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text.str());
  } catch (const std::exception& e) {
    return core::Errorf("%s: %s", fixture_path, e.what());
  }
  try {
    std::string host = j.value("host", "127.0.0.1");
    if (!Loopback(host))
      return core::Errorf("%s: host %s is not a loopback address", fixture_path, host);
    RunningTenant t;
    ASSIGN_OR_RETURN(auto ca, CertificateAuthority::Generate(j.value("ca_name", "cloudsim CA")));
    t.ca = std::make_unique<CertificateAuthority>(std::move(ca));
    if (j.contains("ca_pem_out")) {
      std::ofstream out(j["ca_pem_out"].get<std::string>());
      out << t.ca->CertPem();
      if (!out) return core::Errorf("cannot write %s", j["ca_pem_out"].get<std::string>());
    }
    t.server =
        std::make_unique<Server>(*t.ca, host, j.value("port", 0), j.value("rsa_server_key", false));
    PkeyPtr keys[2];
    if (j.contains("signer_keys")) {
      auto list = j["signer_keys"].get<std::vector<std::string>>();
      for (size_t i = 0; i < list.size() && i < 2; ++i) {
        ASSIGN_OR_RETURN(keys[i], LoadPrivateKeyPem(list[i]));
      }
    }
    t.tenant = std::make_unique<Tenant>(*t.server, std::move(keys[0]), std::move(keys[1]));
    t.tenant->SetTokenLifetime(std::chrono::seconds(j.value("token_lifetime", 3600)));
    if (j.contains("pin_mode")) {
      ASSIGN_OR_RETURN(PinMode mode, PinModeFromName(j["pin_mode"].get<std::string>()));
      t.tenant->SetPinMode(mode);
    }
    for (const auto& a : j.value("apps", nlohmann::json::array())) {
      t.tenant->AddApp(OauthApp{
          a.at("app_id").get<std::string>(), a.at("client_id").get<std::string>(),
          a.at("client_secret").get<std::string>(), a.value("scopes", std::vector<std::string>{})});
    }
    for (const auto& r : j.value("routes", nlohmann::json::array())) {
      Reply reply;
      reply.status = r.value("status", 200);
      reply.body =
          r.contains("body") && !r["body"].is_string() ? r["body"].dump() : r.value("body", "");
      auto handler = [reply](const Request&) { return reply; };
      if (r.value("authorized", false)) {
        t.tenant->HandleAuthorized(r.at("path").get<std::string>(), handler);
      } else {
        t.server->Handle(r.value("method", "POST"), r.at("path").get<std::string>(), handler);
      }
    }
    ASSIGN_OR_RETURN(t.services, InstallServicesFromFixture(j, *t.server, *t.tenant));
    InstallControlRoutes(*t.server, *t.tenant);
    RETURN_IF_ERROR(t.server->Start());
    return t;
  } catch (const std::exception& e) {
    return core::Errorf("%s: %s", fixture_path, e.what());
  }
}

void InstallControlRoutes(Server& server, Tenant& tenant) {
  auto guarded = [](auto body) {
    return [body](const Request& req) -> Reply {
      if (!Loopback(req.remote_addr)) return Text(403, "loopback callers only");
      try {
        return body(req);
      } catch (const std::exception& e) {
        return Text(400, e.what());
      }
    };
  };
  server.Handle("POST", "/cloudsim/fault", guarded([&server](const Request& req) {
                  auto j = nlohmann::json::parse(req.body);
                  Fault f;
                  if (j.contains("status")) {
                    Reply r;
                    r.status = j["status"].get<int>();
                    r.body = j.value("body", "");
                    r.content_type = j.value("content_type", "application/json");
                    f.reply = r;
                  }
                  f.before_headers = std::chrono::milliseconds(j.value("before_headers_ms", 0));
                  f.inside_body = std::chrono::milliseconds(j.value("inside_body_ms", 0));
                  f.close_in_body = j.value("close_in_body", false);
                  f.redirect_to = j.value("redirect_to", "");
                  f.redirect_status = j.value("redirect_status", 302);
                  f.set_cookies = j.value("set_cookies", std::vector<std::string>{});
                  f.times = j.value("times", -1);
                  server.SetFault(j.at("path").get<std::string>(), f);
                  return Text(200, "ok");
                }));
  server.Handle("POST", "/cloudsim/pin-mode", guarded([&tenant](const Request& req) {
                  auto j = nlohmann::json::parse(req.body);
                  auto mode = PinModeFromName(j.at("mode").get<std::string>());
                  if (!mode.ok()) return Text(400, mode.error().text());
                  tenant.SetPinMode(*mode);
                  return Text(200, "ok");
                }));
  server.Handle("POST", "/cloudsim/revoke", guarded([&tenant](const Request&) {
                  tenant.RevokeAllTokens();
                  return Text(200, "ok");
                }));
  server.Handle(
      "GET", "/cloudsim/log", guarded([&server](const Request&) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& r : server.Log()) {
          if (r.path.rfind("/cloudsim/", 0) == 0) continue;
          nlohmann::json h = nlohmann::json::array();
          for (const auto& [k, v] : r.headers) h.push_back({k, v});
          out.push_back({{"method", r.method}, {"path", r.path}, {"body", r.body}, {"headers", h}});
        }
        Reply reply;
        reply.body = out.dump();
        return reply;
      }));
}

}  // namespace cloudsim
