// Fuzz target of the simple message protocol's request reader: any bytes, read as requests
// until the first failure; whatever reads back must write and read back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lrpc/simple.h"

namespace {

class MemoryConn : public pipeio::Conn {
 public:
  explicit MemoryConn(std::string in) : in_(std::move(in)) {}
  core::Result<size_t> Read(void* buffer, size_t size) override {
    if (pos_ == in_.size()) return pipeio::ErrEOF;
    size_t n = std::min(size, in_.size() - pos_);
    std::memcpy(buffer, in_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  core::Result<size_t> Write(const void* data, size_t size) override {
    out.append(static_cast<const char*>(data), size);
    return size;
  }
  core::Status Close() override { return core::Ok(); }
  std::string out;

 private:
  std::string in_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lrpc::simpleMessager reader(
      std::make_unique<MemoryConn>(std::string(reinterpret_cast<const char*>(data), size)));
  for (;;) {
    auto request = reader.readRequest();
    if (!request.ok()) break;
    auto out = std::make_unique<MemoryConn>("");
    MemoryConn* written = out.get();
    lrpc::simpleMessager writer(std::move(out));
    if (!writer.writeMessage(request->values).ok()) continue;
    lrpc::simpleMessager again(std::make_unique<MemoryConn>(written->out));
    auto back = again.readMessage();
    if (!back.ok() || !(*back == request->values)) std::abort();
  }
  return 0;
}
