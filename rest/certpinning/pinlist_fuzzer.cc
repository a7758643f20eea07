// Feeds arbitrary bytes to the pin-list reader as the signed list's DER: none may crash, and a
// list that is accepted has converted entries only (upper-case hex).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rest/certpinning/certpinning.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string der(reinterpret_cast<const char*>(data), size);
  auto list = certpinning::getServerCert(der);
  if (list.ok()) {
    for (const auto& e : list->certs) {
      if (e.PublicKey.find_first_not_of("0123456789ABCDEF") != std::string::npos) std::abort();
    }
  }
  return 0;
}
