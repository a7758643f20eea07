// The values that local RPC requests and replies carry.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/common/secret.h"

namespace lrpc {

// The absent value.
struct Nil {
  friend bool operator==(Nil, Nil) { return true; }
};
// The platform's natural whole number: kept apart from int64 although both are 8 bytes.
struct Int {
  int64_t v = 0;
  friend bool operator==(Int, Int) = default;
};

using Bytes = std::vector<uint8_t>;
using StringList = std::vector<std::string>;
using StringMap = std::map<std::string, std::string>;
using Uint32List = std::vector<uint32_t>;

using Value = std::variant<Nil, bool, uint8_t, uint16_t, int32_t, uint32_t, int64_t, uint64_t, Int,
                           std::string, StringList, common::SecretStringData, Bytes, StringMap,
                           Uint32List>;
using ValueList = std::vector<Value>;

// The name of a value's kind, for "%T" in messages.
std::string_view KindName(const Value& v);

}  // namespace lrpc
