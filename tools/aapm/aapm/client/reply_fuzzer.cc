// Reply value lists built from the fuzz bytes into the client's four reply readers: each gives
// a result or an error, never anything else, and what it gives keeps the readers' promises (a
// check-out's password is never empty, a set's warnings pair up with its messages, details
// come only with a failed rotation).
//
// Input: byte 0 picks the reader (mod 4: check-out, set, delete, rotate). Then values, each a
// tag byte (mod 8) and its bytes: 0 nil, 1 bool (1 byte), 2 int32 (1 byte, so that the
// statuses 0 to 3 come up; bit 7 makes it negative), 3 uint32 (1 byte), 4 string (length
// byte, text), 5 secret (length byte, text), 6 list of strings (count byte, then length byte
// and text each), 7 bytes (length byte, bytes). Input that runs out ends the list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/logging/logging.h"
#include "tools/aapm/aapm/client/client.h"

namespace {

using lrpc::ValueList;

struct Input {
  const uint8_t* p;
  size_t left;
  std::optional<uint8_t> Byte() {
    if (left == 0) return std::nullopt;
    --left;
    return *p++;
  }
  std::optional<std::string> Text() {
    auto n = Byte();
    if (!n || left < *n) return std::nullopt;
    std::string s(reinterpret_cast<const char*>(p), *n);
    p += *n;
    left -= *n;
    return s;
  }
};

ValueList Values(Input& in) {
  ValueList out;
  while (auto tag = in.Byte()) {
    switch (*tag % 8) {
      case 0:
        out.emplace_back(lrpc::Nil{});
        break;
      case 1:
      case 2:
      case 3: {
        auto b = in.Byte();
        if (!b) return out;
        if (*tag % 8 == 1) out.emplace_back((*b & 1) != 0);
        if (*tag % 8 == 2) out.emplace_back(int32_t{(*b & 0x80) ? -(*b & 0x7f) : (*b & 0x7f)});
        if (*tag % 8 == 3) out.emplace_back(uint32_t{*b});
        break;
      }
      case 4:
      case 5:
      case 7: {
        auto t = in.Text();
        if (!t) return out;
        if (*tag % 8 == 4) out.emplace_back(*t);
        if (*tag % 8 == 5) out.emplace_back(common::SecretStringData(*t));
        if (*tag % 8 == 7) out.emplace_back(lrpc::Bytes(t->begin(), t->end()));
        break;
      }
      case 6: {
        auto count = in.Byte();
        if (!count) return out;
        lrpc::StringList list;
        for (uint8_t i = 0; i < *count; ++i) {
          auto t = in.Text();
          if (!t) return out;
          list.push_back(*t);
        }
        out.emplace_back(std::move(list));
        break;
      }
    }
  }
  return out;
}

void Require(bool promise) {
  if (!promise) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    // The readers' log lines are not what is under test, and would flood the fuzzer's output.
    logging::SetSettingSource(
        [](std::string_view) -> core::Result<std::string> { return std::string("DISABLED"); });
    return true;
  }();
  (void)quiet;
  Input in{data, size};
  auto which = in.Byte();
  if (!which) return 0;
  const ValueList reply = Values(in);
  switch (*which % 4) {
    case 0: {
      auto password = aapm::client::ReadCheckoutReply(reply);
      if (password.ok()) Require(!password->empty());
      break;
    }
    case 1: {
      auto set = aapm::client::ReadSetAccountReply(reply);
      if (!set.warnings.empty()) {
        const auto& messages = std::get<lrpc::StringList>(reply[2]);
        Require(set.warnings.size() == messages.size());
      }
      break;
    }
    case 2:
      (void)aapm::client::ReadDeleteReply(reply);
      break;
    case 3: {
      auto rotate = aapm::client::ReadRotateReply(reply);
      if (rotate.status.ok()) Require(rotate.details.empty());
      break;
    }
  }
  return 0;
}
