// Test fixture: the client side of the password-management pipe in a separate process, as the
// tools will be, and a reply written out as text that a test compares whole.
//
//   auto replies = aapm::server::testing::Exchange(65534, {{1400, {std::string("web01"), ...}}});
//   EXPECT_EQ(replies[0], R"(int32 2 | string "Not authorized" | SecretString "")");
//
// The client program (aapm_test_client) reads one request per line of its standard input, a
// JSON array of the id and each value as an object of its kind ({"string":"x"},
// {"uint32":1}, {"int32":-1}, {"bool":true}, {"nil":null}, {"secret":"text"},
// {"strings":["a"]}), sends them over one connection in order and writes each reply as
// Describe gives it, or "error: ..." for an exchange that failed (which ends its run).
// A test target that runs it names aapm_test_client among its dependencies.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "lrpc/lrpc2/crypto/crypto.h"
#include "lrpc/value.h"

namespace aapm::server::testing {

struct Request {
  uint16_t id = 0;
  lrpc::ValueList values;
};

// Each value as its kind and content, joined by " | ": a secret shows its clear text, so
// that a test sees what crossed the pipe. For example
//   int32 0 | <nil> | SecretString "pw"
//   int32 1 | string "no such account" | []string{} | []string{"a"}
std::string Describe(const lrpc::ValueList& values);

// A request as a line of the client program's input, and back.
std::string RequestLine(const Request& request);
core::Result<Request> ParseRequestLine(const std::string& line);

// The key table of the protected values that the test programs hold with --test-keys (an
// account that is not an administrator cannot read the installation's own); a test that
// passes use_test_keys sets it in its own process too (lrpccrypto::SetDesBuiltinKeys).
lrpccrypto::DESKeyTable TestKeys();

std::string ClientProgramPath();

// Runs the client program as `uid` against `endpoint`, sends `requests` over one connection
// and gives its reply lines (fewer when an exchange failed: then the last says "error: ...").
// A client under any uid but 0 opens the pipe without the dialer's check of the server (see
// the program's --no-server-check): the tools' dialer would refuse before the handlers see it.
std::vector<std::string> Exchange(uint32_t uid, const std::vector<Request>& requests,
                                  const std::string& endpoint = "\\\\.\\pipe\\ostrel_aapm",
                                  bool use_test_keys = true);

}  // namespace aapm::server::testing
