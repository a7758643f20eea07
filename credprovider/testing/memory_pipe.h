// A PipeClient over bytes in memory: reads come from `input` (a read past its end fails, as on
// a closed connection), writes collect in `output`.
#pragma once

#include <string>

#include "credprovider/pipe_client.h"

namespace credprovider::testing {

class MemoryPipe : public PipeClient {
 public:
  explicit MemoryPipe(std::string input = {}) : input_(std::move(input)) {}
  std::string output;
  bool fail_writes = false;

 protected:
  bool ReadByte(BYTE* byte) override {
    if (pos_ >= input_.size()) return false;
    *byte = static_cast<BYTE>(input_[pos_++]);
    return true;
  }
  bool WriteBytes(const void* data, DWORD size, DWORD* error) override {
    if (fail_writes) {
      *error = ERROR_NO_DATA;
      return false;
    }
    output.append(static_cast<const char*>(data), size);
    return true;
  }
  void Disconnect() override { pos_ = input_.size(); }

 private:
  std::string input_;
  size_t pos_ = 0;
};

}  // namespace credprovider::testing
