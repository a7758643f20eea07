// lrpc2_probe PIPE ID: sends one LRPC2 request without values to the pipe and prints each
// value of the reply as "KIND VALUE" on its own line, or "closed" when the service ended the
// connection without one. Exit status 0 for a reply or a close, 1 when the pipe cannot be
// reached, 2 for a usage error.
#include <cstdio>
#include <iostream>
#include <string>

#include "core/format.h"
#include "lrpc/lrpc2/session.h"
#include "lrpc/value.h"

namespace {

std::string Text(const lrpc::Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, lrpc::Nil>) {
          return "nil";
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, lrpc::Int>) {
          return std::to_string(x.v);
        } else if constexpr (std::is_integral_v<T>) {
          return std::to_string(static_cast<int64_t>(x));
        } else if constexpr (std::is_same_v<T, std::string>) {
          return core::Format("%q", x);
        } else if constexpr (std::is_same_v<T, common::SecretStringData>) {
          return "******";
        } else if constexpr (std::is_same_v<T, lrpc::StringList>) {
          std::string out;
          for (const auto& s : x) out += (out.empty() ? "" : " ") + core::Format("%q", s);
          return "[" + out + "]";
        } else if constexpr (std::is_same_v<T, lrpc::Bytes>) {
          return core::Format("%d bytes", x.size());
        } else {
          return core::Format("%d entries", x.size());
        }
      },
      v);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: lrpc2_probe PIPE ID\n";
    return 2;
  }
  char* end = nullptr;
  unsigned long id = std::strtoul(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || id > 65535) {
    std::cerr << "lrpc2_probe: ID must be a number from 0 to 65535\n";
    return 2;
  }
  auto client = lrpc2::NewLrpc2ClientSession(argv[1]);
  if (auto st = client->Connect(); !st.ok()) {
    std::cerr << "lrpc2_probe: " << st.error().text() << "\n";
    return 1;
  }
  auto reply = lrpc::DoRequest(*client, static_cast<uint16_t>(id), {});
  if (!reply.ok()) {
    std::cout << "closed\n";
  } else {
    for (const auto& v : *reply) std::cout << lrpc::KindName(v) << " " << Text(v) << "\n";
  }
  (void)client->Close();
  return 0;
}
