// The reader of the service's replies over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "credprovider/messages.h"
#include "credprovider/testing/memory_pipe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  credprovider::testing::MemoryPipe pipe(std::string(reinterpret_cast<const char*>(data), size));
  credprovider::AuthReplyMessage reply;
  reply.m_pipe = &pipe;
  reply.Read();
  reply.Read();  // a poll reads again into the same object
  return 0;
}
