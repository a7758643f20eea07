// The one place where a cloud REST request is put on the wire: a JSON object posted to a path
// of the service with the fixed request headers, the whole reply read, every status but 200 a
// failure, and a 200 reply decoded into the reply envelope or one of its typed variants.
// Nothing here logs, renews tokens or retries.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "rest/vimbry-kit/restapi/http_client.h"

namespace restapi {

// The envelope in which the service answers. `Result` is the reply's "Result" value as JSON
// text, kept undecoded: absent when the reply had none, "null" when it held a null.
struct BaseAPIResponse {
  bool Success = false;
  std::optional<std::string> Result;
  std::string Message;
};

struct GenericMapResponse : BaseAPIResponse {
  // A JSON object; numbers are read as double-precision values. Empty for a null Result.
  nlohmann::json TypedResult = nlohmann::json::object();
  // Whether the reply held a "Result" object (empty or not); false for a null or missing one.
  bool HasTypedResult = false;
};

struct StringResponse : BaseAPIResponse {
  std::string TypedResult;
};

struct BoolResponse : BaseAPIResponse {
  bool TypedResult = false;
};

// Arguments of a call: a JSON object, or none for an empty body. The call's own keys are sent
// sorted (a map); an object inside keeps its keys in the order they were put in, so a record
// (a "Grants" entry) goes out with its fields in their order. A nlohmann::json converts to it
// with its keys sorted.
using Args = std::optional<nlohmann::ordered_json>;

// An error for a reply whose status is not 200 carries that status: this is `HttpError`, and
// its `StatusCode` is the error's http_status().
core::Error HttpError(int status, const std::string& text);
// The status of an `HttpError`, or none for any other error.
std::optional<int> HttpErrorStatus(const core::Error& err);

struct RestClient {
  std::string Service;  // "https://host[:port]", no path
  std::shared_ptr<HttpClient> Client;
  std::map<std::string, std::string> Headers;  // sent after the fixed ones
  std::string SourceHeader = "vimbry-kit";     // sent as "X-VRIL-SRC"

  core::Result<std::string> CallRawAPI(const std::string& path, const Args& args);
  core::Result<BaseAPIResponse> CallBaseAPI(const std::string& path, const Args& args);
  core::Result<GenericMapResponse> CallGenericMapAPI(const std::string& path, const Args& args);
  core::Result<StringResponse> CallStringAPI(const std::string& path, const Args& args);
  core::Result<BoolResponse> CallBoolAPI(const std::string& path, const Args& args);

  core::Result<std::string> postAndGetBody(const std::string& path, const Args& args);
};

core::Result<RestClient> GetNewRestClient(const std::string& service,
                                          const HttpClientFactory& factory);

// The service URL forced to https with its path cleared (shared with the token client).
core::Result<std::string> NormalizeServiceUrl(const std::string& service);

// The request body: compact JSON, the call's own keys in sorted order (objects inside as they
// are), "<", ">", "&", U+2028 and U+2029 escaped. A value that cannot be written (text that is
// not UTF-8) is an error.
core::Result<std::string> payloadFromMap(const Args& args);

core::Result<BaseAPIResponse> bodyToBaseAPIResponse(const std::string& body);
core::Result<GenericMapResponse> bodyToGenericMapResponse(const std::string& body);
core::Result<StringResponse> bodyToStringResponse(const std::string& body);
core::Result<BoolResponse> bodyToBoolResponse(const std::string& body);

// The reading rules of every reply record: keys matched without regard to case (the last
// matching key wins), unknown keys ignored, a null leaves the field as it was, another JSON
// type than the field's fails. Shared by the token and pin-list records.
namespace json_rules {
// Parses a whole body; an empty one is "unexpected end of JSON input", one nested deeper than
// core::kMaxJsonNesting is refused before it is parsed.
core::Result<nlohmann::ordered_json> Parse(const std::string& body);
// Every value of `obj` under a key equal to `key` without regard to case, in order.
std::vector<const nlohmann::ordered_json*> Find(const nlohmann::ordered_json& obj,
                                                std::string_view key);
core::Status ReadString(const nlohmann::ordered_json& obj, std::string_view key, std::string& out);
core::Status ReadBool(const nlohmann::ordered_json& obj, std::string_view key, bool& out);
core::Status ReadInt(const nlohmann::ordered_json& obj, std::string_view key, int64_t& out);
// A top-level value that must be an object (or null, which reads as nothing).
core::Status RequireObject(const nlohmann::ordered_json& v, std::string_view type_name);
std::string KindName(const nlohmann::ordered_json& v);
}  // namespace json_rules

// Writes `v` as compact JSON. A text that is not UTF-8 cannot be written: the error names its
// key (dotted below the top level), never its bytes, which may be a password's.
core::Result<std::string> WriteJson(const nlohmann::ordered_json& v);

}  // namespace restapi
