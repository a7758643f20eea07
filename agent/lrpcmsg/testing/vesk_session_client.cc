// A program in a user's session as the user pipe's vesk requests expect one: it opens the pipe
// as itself, sends its steps over one connection and prints each reply's values on a line:
//   uint32 32770 | string "" | string "MIIK..."
// Steps: "get" (request 2), "get-with-value" (request 2 carrying one value), "remove"
// (request 3), "import" (the user certificate of the last bundle received goes into the
// user's personal store, as a certificate manager would put it; prints its Windows path).
//
//   vesk_session_client '\\.\pipe\ostrel_user' get import get remove
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/format.h"
#include "core/utf.h"
#include "lrpc/pipeio/pipeio.h"
#include "lrpc/simple.h"
#include "pkcs12ext/pkcs12.h"
#include "platform/win32.h"
#include "settings/seal.h"
#include "winsim/certstore/certstore.h"

namespace {

HANDLE Open(const std::string& path) {
  auto wide = core::Utf8ToUtf16(path);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY ||
        std::chrono::steady_clock::now() > deadline) {
      return h;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string Describe(const lrpc::ValueList& values) {
  std::string line;
  for (const auto& v : values) {
    if (!line.empty()) line += " | ";
    if (const auto* n = std::get_if<uint32_t>(&v)) {
      line += core::Format("uint32 %d", *n);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      line += "string \"" + *s + "\"";
    } else {
      line += std::string(lrpc::KindName(v));
    }
  }
  return line;
}

// The last certificate of the bundle that is not a CA.
core::Result<std::string> Import(const std::string& bundle_base64) {
  ASSIGN_OR_RETURN(auto bytes, settings::Base64Decode(bundle_base64));
  ASSIGN_OR_RETURN(pkcs12ext::Bundle bundle, pkcs12ext::Decode(bytes, ""));
  const pkcs12ext::Certificate* user = nullptr;
  for (const auto& c : bundle.certificates) {
    if ((X509_get_extension_flags(c.x509.get()) & EXFLAG_CA) == 0) user = &c;
  }
  if (user == nullptr) return core::Error("no user certificate in the bundle");
  return winsim::certstore::AddUserCertificateFile(user->der);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vesk_session_client PIPE STEP...\n");
    return 2;
  }
  HANDLE h = Open(argv[1]);
  if (h == INVALID_HANDLE_VALUE) {
    std::printf("error: open %s: %u\n", argv[1], static_cast<unsigned>(GetLastError()));
    return 1;
  }
  auto file = pipeio::PipeFile::Wrap(h);
  if (!file.ok()) return 1;
  pipeio::PipeFile* conn = file->get();
  lrpc::simpleMessager messager(std::move(*file));
  std::string last_bundle;
  for (int i = 2; i < argc; ++i) {
    std::string step = argv[i];
    if (step == "import") {
      auto path = Import(last_bundle);
      std::printf("%s\n", path.ok() ? ("imported " + *path).c_str()
                                    : ("error: " + path.error().text()).c_str());
      continue;
    }
    std::string request;
    if (step == "get") request = std::string("\x03\x02\x00\x00\x00\x00", 6);
    if (step == "get-with-value") {
      request = std::string("\x03\x02\x00\x00\x00\x03\x01\x00\x00\x00\x00", 11);
    }
    if (step == "remove") request = std::string("\x03\x03\x00\x00\x00\x00", 6);
    if (request.empty()) {
      std::fprintf(stderr, "unknown step %s\n", step.c_str());
      return 2;
    }
    (void)conn->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    if (!conn->Write(request.data(), request.size()).ok()) {
      std::printf("error: write\n");
      return 1;
    }
    auto reply = messager.readMessage();
    if (!reply.ok()) {
      std::printf("error: %s\n", reply.error().text().c_str());
      return 1;
    }
    if (reply->size() == 3 && reply->front() == lrpc::Value(uint32_t{0x8002})) {
      last_bundle = std::get<std::string>((*reply)[2]);
    }
    std::printf("%s\n", Describe(*reply).c_str());
  }
  (void)messager.Close();
  return 0;
}
