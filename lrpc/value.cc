#include "lrpc/value.h"

namespace lrpc {

std::string_view KindName(const Value& v) {
  static constexpr std::string_view kNames[] = {
      "<nil>",  "bool", "uint8",  "uint16",   "int32",        "uint32",  "int64",
      "uint64", "int",  "string", "[]string", "SecretString", "[]uint8", "map[string]string",
      "[]uint32"};
  static_assert(std::size(kNames) == std::variant_size_v<Value>);
  return kNames[v.index()];
}

}  // namespace lrpc
