#include "rest/vimbry-kit/restapi/restapi.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>

#include "core/format.h"
#include "platform/common/redact.h"

namespace restapi {

namespace {

using json_rules::Find;
using json_rules::KindName;

// Numbers of a map result are read as doubles, as a generic decoder would.
nlohmann::json ToGeneric(const nlohmann::ordered_json& v) {
  if (v.is_number()) return nlohmann::json(v.get<double>());
  if (v.is_array()) {
    nlohmann::json a = nlohmann::json::array();
    for (const auto& e : v) a.push_back(ToGeneric(e));
    return a;
  }
  if (v.is_object()) {
    nlohmann::json o = nlohmann::json::object();
    for (const auto& [k, e] : v.items()) o[k] = ToGeneric(e);
    return o;
  }
  return nlohmann::json(v);
}

core::Status ReadEnvelope(const nlohmann::ordered_json& j, std::string_view type_name,
                          BaseAPIResponse& out, bool keep_raw_result) {
  RETURN_IF_ERROR(json_rules::RequireObject(j, type_name));
  RETURN_IF_ERROR(json_rules::ReadBool(j, "success", out.Success));
  RETURN_IF_ERROR(json_rules::ReadString(j, "Message", out.Message));
  if (keep_raw_result) {
    for (const auto* v : Find(j, "Result")) out.Result = v->dump();
  }
  return core::Ok();
}

void AppendEscaped(std::string& out, const std::string& compact) {
  // Markup-significant characters only ever occur inside strings of the compact text.
  for (size_t i = 0; i < compact.size(); ++i) {
    char c = compact[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < compact.size() &&
               static_cast<unsigned char>(compact[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(compact[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(compact[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(compact[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(c);
    }
  }
}

bool HasNonFinite(const nlohmann::ordered_json& v) {
  if (v.is_number_float()) return !std::isfinite(v.get<double>());
  if (v.is_structured()) {
    for (const auto& e : v) {
      if (HasNonFinite(e)) return true;
    }
  }
  return false;
}

}  // namespace

core::Error HttpError(int status, const std::string& text) {
  return core::Error::Http(status, text);
}

std::optional<int> HttpErrorStatus(const core::Error& err) { return err.http_status(); }

core::Result<std::string> NormalizeServiceUrl(const std::string& service) {
  CURLU* u = curl_url();
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, service.c_str(), CURLU_NON_SUPPORT_SCHEME);
  std::string host, port;
  if (rc == CURLUE_OK) {
    char* h = nullptr;
    rc = curl_url_get(u, CURLUPART_HOST, &h, 0);
    if (rc == CURLUE_OK) {
      host = h;
      curl_free(h);
    }
    char* p = nullptr;
    if (rc == CURLUE_OK && curl_url_get(u, CURLUPART_PORT, &p, 0) == CURLUE_OK) {
      port = p;
      curl_free(p);
    }
  }
  curl_url_cleanup(u);
  if (rc != CURLUE_OK || host.empty()) {
    return core::Errorf("parse %q: %s", service, curl_url_strerror(rc));
  }
  return port.empty() ? "https://" + host : "https://" + host + ":" + port;
}

core::Result<RestClient> GetNewRestClient(const std::string& service,
                                          const HttpClientFactory& factory) {
  ASSIGN_OR_RETURN(std::string url, NormalizeServiceUrl(service));
  RestClient rc;
  rc.Service = url;
  rc.Client = factory ? factory() : nullptr;
  if (!rc.Client) rc.Client = std::make_shared<HttpClient>();
  rc.Client->NewCookieStore();
  return rc;
}

core::Result<std::string> payloadFromMap(const Args& args) {
  if (!args) return std::string();
  if (HasNonFinite(*args))
    return core::Error("json: unsupported value: a number that is not finite");
  nlohmann::ordered_json sorted = *args;
  if (sorted.is_object()) {
    std::vector<std::pair<std::string, nlohmann::ordered_json>> items;
    for (auto& [key, value] : sorted.items()) items.emplace_back(key, std::move(value));
    std::sort(items.begin(), items.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    sorted = nlohmann::ordered_json::object();
    for (auto& [key, value] : items) sorted[key] = std::move(value);
  }
  ASSIGN_OR_RETURN(std::string compact, WriteJson(sorted));
  std::string out;
  AppendEscaped(out, compact);
  return out;
}

core::Result<std::string> RestClient::postAndGetBody(const std::string& path, const Args& args) {
  std::string base = Service;
  if (!base.empty() && base.back() == '/') base.pop_back();
  std::string p = path;
  if (!p.empty() && p.front() == '/') p.erase(0, 1);
  std::string url = base + "/" + p;
  auto payload = payloadFromMap(args);
  // The path's query may hold a one-time code: error texts show it masked.
  const std::string shown_url = common::RedactUrls(url);
  if (!payload.ok()) return core::Errorf("Post %q: %v", shown_url, payload.error());
  HeaderList headers = {{"Content-Type", "application/json"},
                        {"X-MARVALEN-NATIVE-CLIENT", "Yes"},
                        {"X-VRIL-SRC", SourceHeader}};
  for (const auto& [k, v] : Headers) headers.emplace_back(k, v);
  if (!Client) return core::Errorf("Post %q: no HTTP client", shown_url);
  ASSIGN_OR_RETURN(HttpResponse r, Client->Do("POST", url, headers, *payload));
  if (r.status != 200) {
    return HttpError(r.status, core::Format("POST to %s failed with code %d, body: %s",
                                            common::RedactUrls(p), r.status, r.body));
  }
  return std::move(r.body);
}

core::Result<BaseAPIResponse> bodyToBaseAPIResponse(const std::string& body) {
  ASSIGN_OR_RETURN(auto j, json_rules::Parse(body));
  BaseAPIResponse out;
  RETURN_IF_ERROR(ReadEnvelope(j, "BaseAPIResponse", out, true));
  return out;
}

core::Result<GenericMapResponse> bodyToGenericMapResponse(const std::string& body) {
  ASSIGN_OR_RETURN(auto j, json_rules::Parse(body));
  GenericMapResponse out;
  RETURN_IF_ERROR(ReadEnvelope(j, "GenericMapResponse", out, false));
  for (const auto* v : Find(j, "Result")) {
    if (v->is_null()) continue;
    if (!v->is_object()) {
      return core::Errorf("json: cannot unmarshal %s into field Result of type map", KindName(*v));
    }
    out.TypedResult = ToGeneric(*v);
    out.HasTypedResult = true;
  }
  return out;
}

core::Result<StringResponse> bodyToStringResponse(const std::string& body) {
  ASSIGN_OR_RETURN(auto j, json_rules::Parse(body));
  StringResponse out;
  RETURN_IF_ERROR(ReadEnvelope(j, "StringResponse", out, false));
  RETURN_IF_ERROR(json_rules::ReadString(j, "Result", out.TypedResult));
  return out;
}

core::Result<BoolResponse> bodyToBoolResponse(const std::string& body) {
  ASSIGN_OR_RETURN(auto j, json_rules::Parse(body));
  BoolResponse out;
  RETURN_IF_ERROR(ReadEnvelope(j, "BoolResponse", out, false));
  RETURN_IF_ERROR(json_rules::ReadBool(j, "Result", out.TypedResult));
  return out;
}

namespace {
template <typename T>
core::Result<T> Decode(core::Result<std::string> body,
                       core::Result<T> (*decode)(const std::string&), const char* message) {
  if (!body.ok()) return body.error();
  auto r = decode(*body);
  if (!r.ok()) return core::Errorf(message, r.error());
  return r;
}
}  // namespace

core::Result<std::string> RestClient::CallRawAPI(const std::string& path, const Args& args) {
  return postAndGetBody(path, args);
}

core::Result<BaseAPIResponse> RestClient::CallBaseAPI(const std::string& path, const Args& args) {
  return Decode(postAndGetBody(path, args), &bodyToBaseAPIResponse,
                "Failed to unmarshal BaseApiResponse from HTTP response: %v");
}

core::Result<GenericMapResponse> RestClient::CallGenericMapAPI(const std::string& path,
                                                               const Args& args) {
  return Decode(postAndGetBody(path, args), &bodyToGenericMapResponse,
                "Failed to unmarshal GenericMapResponse from HTTP response: %v");
}

core::Result<StringResponse> RestClient::CallStringAPI(const std::string& path, const Args& args) {
  return Decode(postAndGetBody(path, args), &bodyToStringResponse,
                "Failed to unmarshal StringResponse from HTTP response: %v");
}

core::Result<BoolResponse> RestClient::CallBoolAPI(const std::string& path, const Args& args) {
  return Decode(postAndGetBody(path, args), &bodyToBoolResponse,
                "Failed to unmarshal BoolResponse from HTTP response: %v");
}

}  // namespace restapi
