// A byte stream over memory for the fuzz targets: reads give the input in pieces of a chosen
// size, then the end of the stream; writes are collected.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "lrpc/lrpc2/crypto/crypto.h"
#include "lrpc/pipeio/pipeio.h"

namespace lrpc2 {

class MemoryStream : public pipeio::Conn {
 public:
  MemoryStream(const uint8_t* data, size_t size, size_t piece)
      : in_(reinterpret_cast<const char*>(data), size), piece_(std::max<size_t>(piece, 1)) {}
  core::Result<size_t> Read(void* buffer, size_t size) override {
    if (pos_ == in_.size()) return pipeio::ErrEOF;
    size_t n = std::min({size, in_.size() - pos_, piece_});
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
  size_t piece_;
};

// The fuzz targets' own key table, so that they need no machine.
inline void UseFuzzKeys() {
  lrpccrypto::DESKeyTable t;
  for (size_t i = 0; i < t.size(); ++i) t[i].fill(static_cast<uint8_t>(0x31 + i));
  lrpccrypto::SetDesBuiltinKeys(t);
}

}  // namespace lrpc2
