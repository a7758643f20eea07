// The unpacking of an incoming logon serialization over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "credprovider/serialization.h"
#include "winsim/testing/temp_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> block(data, data + size);
  ULONG negotiate = 0;
  credprovider::LookupNegotiatePackage(&negotiate);
  CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION in{negotiate, credprovider::CLSID_MfaProvider,
                                                  static_cast<ULONG>(block.size()),
                                                  block.empty() ? nullptr : block.data()};
  WString user, domain, password;
  credprovider::UnpackSetSerializationCredentials(in, &user, &domain, &password);
  return 0;
}
