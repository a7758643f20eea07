// Feeds arbitrary reply bodies to every envelope and token decoder: none may crash, a decoded
// raw Result must itself be JSON, and a map result holds only doubles for numbers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rest/vimbry-kit/oauth/oauth.h"
#include "rest/vimbry-kit/restapi/restapi.h"

namespace {
bool OnlyDoubles(const nlohmann::json& v) {
  if (v.is_number()) return v.is_number_float();
  if (v.is_structured()) {
    for (const auto& e : v) {
      if (!OnlyDoubles(e)) return false;
    }
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  auto base = restapi::bodyToBaseAPIResponse(body);
  if (base.ok() && base->Result && !nlohmann::json::accept(*base->Result)) std::abort();
  auto map = restapi::bodyToGenericMapResponse(body);
  if (map.ok() && (!map->TypedResult.is_object() || !OnlyDoubles(map->TypedResult))) std::abort();
  (void)restapi::bodyToStringResponse(body);
  (void)restapi::bodyToBoolResponse(body);
  (void)oauth::bodyToTokenResponse(body);
  (void)oauth::bodyToErrorResponse(body);
  return 0;
}
