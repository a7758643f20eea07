#include "agent/aapm/server/testing/client.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <variant>

#include "core/format.h"
#include "winsim/testing/running_program.h"

namespace aapm::server::testing {
namespace {

using Json = nlohmann::json;

std::string Content(const lrpc::Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, lrpc::Nil>) {
          return "";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return " " + core::Quote(x);
        } else if constexpr (std::is_same_v<T, common::SecretStringData>) {
          return " " + core::Quote(x.cleartext);
        } else if constexpr (std::is_same_v<T, lrpc::StringList>) {
          std::string out = "{";
          for (size_t i = 0; i < x.size(); ++i) out += (i ? ", " : "") + core::Quote(x[i]);
          return out + "}";
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? " true" : " false";
        } else if constexpr (std::is_same_v<T, lrpc::Int>) {
          return core::Format(" %d", x.v);
        } else if constexpr (std::is_integral_v<T>) {
          return core::Format(" %d", x);
        } else {
          return core::Format(" (%d elements)", x.size());
        }
      },
      v);
}

}  // namespace

std::string Describe(const lrpc::ValueList& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += " | ";
    out += std::string(lrpc::KindName(values[i])) + Content(values[i]);
  }
  return out;
}

std::string RequestLine(const Request& request) {
  Json line = Json::array({request.id});
  for (const lrpc::Value& v : request.values) {
    Json value = std::visit(
        [](const auto& x) -> Json {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, lrpc::Nil>) {
            return {{"nil", nullptr}};
          } else if constexpr (std::is_same_v<T, bool>) {
            return {{"bool", x}};
          } else if constexpr (std::is_same_v<T, int32_t>) {
            return {{"int32", x}};
          } else if constexpr (std::is_same_v<T, uint32_t>) {
            return {{"uint32", x}};
          } else if constexpr (std::is_same_v<T, std::string>) {
            return {{"string", x}};
          } else if constexpr (std::is_same_v<T, lrpc::StringList>) {
            return {{"strings", x}};
          } else if constexpr (std::is_same_v<T, common::SecretStringData>) {
            return {{"secret", x.cleartext}};
          } else {
            return {{"unsupported", nullptr}};
          }
        },
        v);
    line.push_back(std::move(value));
  }
  return line.dump();
}

core::Result<Request> ParseRequestLine(const std::string& line) {
  Json j = Json::parse(line, nullptr, false);
  if (!j.is_array() || j.empty() || !j[0].is_number_unsigned() || j[0].get<uint64_t>() > 0xFFFF) {
    return core::Error("a request line is [id, value...]");
  }
  Request r{j[0].get<uint16_t>(), {}};
  for (size_t i = 1; i < j.size(); ++i) {
    const Json& v = j[i];
    if (!v.is_object() || v.size() != 1) return core::Errorf("value %d is not {kind: value}", i);
    const std::string kind = v.begin().key();
    const Json& x = v.begin().value();
    if (kind == "nil") {
      r.values.emplace_back(lrpc::Nil{});
    } else if (kind == "bool" && x.is_boolean()) {
      r.values.emplace_back(x.get<bool>());
    } else if (kind == "int32" && x.is_number_integer()) {
      r.values.emplace_back(x.get<int32_t>());
    } else if (kind == "uint32" && x.is_number_unsigned()) {
      r.values.emplace_back(x.get<uint32_t>());
    } else if (kind == "string" && x.is_string()) {
      r.values.emplace_back(x.get<std::string>());
    } else if (kind == "secret" && x.is_string()) {
      r.values.emplace_back(common::SecretStringData(x.get<std::string>()));
    } else if (kind == "strings" && x.is_array()) {
      r.values.emplace_back(x.get<lrpc::StringList>());
    } else {
      return core::Errorf("value %d: unknown kind %q", i, kind);
    }
  }
  return r;
}

lrpccrypto::DESKeyTable TestKeys() {
  lrpccrypto::DESKeyTable t;
  for (size_t i = 0; i < t.size(); ++i) t[i].fill(static_cast<uint8_t>(0x41 + i));
  return t;
}

std::string ClientProgramPath() { return AAPM_TEST_CLIENT; }

std::vector<std::string> Exchange(uint32_t uid, const std::vector<Request>& requests,
                                  const std::string& endpoint, bool use_test_keys) {
  std::vector<std::string> args = {"--pipe", endpoint};
  if (use_test_keys) args.push_back("--test-keys");
  if (uid != 0) args.push_back("--no-server-check");
  auto program = winsim::testing::RunningProgram::Start(ClientProgramPath(), args, uid);
  if (!program) return {"error: cannot start " + ClientProgramPath()};
  std::string input;
  for (const Request& r : requests) input += RequestLine(r) + "\n";
  (void)program->Write(input);
  program->CloseInput();
  std::vector<std::string> replies;
  while (auto line = program->ReadLine(std::chrono::seconds(20))) replies.push_back(*line);
  int status = program->Stop();
  if (status != 0) replies.push_back(core::Format("error: the client ended with %d", status));
  return replies;
}

}  // namespace aapm::server::testing
