// Feeds arbitrary reply bodies to the challenge reply decoders: none may crash, and a decoded
// challenge's hints are always a map.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rest/mfa_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  auto challenge = rest::DecodeChallengeResponseResult(body);
  if (challenge.ok() && !challenge->Result.ClientHints.is_object()) std::abort();
  (void)rest::DecodeSuccessfulChallengeLoginResult(body);
  (void)rest::DecodeResetPasswordResult(body);
  return 0;
}
