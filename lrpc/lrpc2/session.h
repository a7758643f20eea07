// The two ends of an LRPC2 connection: the server's per-connection protocol object (with the
// version handshake in a task of its own) and the client session that numbers its requests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "lrpc/client.h"
#include "lrpc/lrpc2/wire.h"
#include "lrpc/server.h"

namespace lrpc2 {

struct L2SrvConfig {
  std::chrono::nanoseconds ConnectTimeout{};
  std::chrono::nanoseconds ReceiveTimeout{};
  std::chrono::nanoseconds SendTimeout{};
};
// "agent.lrpc2.connect.timeout" (5 s), "agent.lrpc2.receive.timeout" (300 s),
// "agent.lrpc2.send.timeout" (60 s).
L2SrvConfig InitLrpc2ServerConfig();

struct L2ClientConfig {
  std::chrono::nanoseconds ConnectTimeout{};
  std::chrono::nanoseconds ReceiveTimeout{};
  std::chrono::nanoseconds SendTimeout{};
};
// "lrpc2.client.connect.timeout" (5 s), "lrpc2.client.receive.timeout" (300 s),
// "lrpc2.client.send.timeout" (60 s).
L2ClientConfig InitLrpc2ClientConfig();

class lrpc2Server : public lrpc::MessageServer {
 public:
  ~lrpc2Server() override;

  core::Result<std::unique_ptr<lrpc::MessageServer>> Accept() override;
  core::Status Close() override;
  core::Result<std::unique_ptr<lrpc::SessionCtxt>> GetSessionCtxt() override;
  bool IsNamedMessagesSupported() const override { return false; }
  core::Result<Request> ReadRequest() override;
  core::Status WriteResponse(const std::any& reply_ctx, const Value& id,
                             const ValueList& values) override;
  void InterruptIdle() override;

  // A per-connection object over any byte stream, without deadlines (for the fuzz targets);
  // its handshake runs at once, on the calling thread.
  static std::unique_ptr<lrpc2Server> ForStream(std::unique_ptr<pipeio::Conn> stream);

 private:
  friend std::unique_ptr<lrpc::MessageServer> NewLrpc2ServerSession(
      const std::string& endpoint, const lrpc::AccessControlLevel& access);
  lrpc2Server(std::string endpoint, std::shared_ptr<const L2SrvConfig> config)
      : endpoint(std::move(endpoint)), config(std::move(config)) {}

  void doHandShake();
  core::Status replyACK();
  void replyNACK();
  core::Status sendBuf(std::initializer_list<uint32_t> values);
  core::Status SetDeadline(std::chrono::nanoseconds timeout);
  const void* self() const { return this; }

  lrpc2HeaderV4 header;  // the reply template
  const std::string endpoint;
  std::unique_ptr<pipeio::PipeListener> listener;
  std::unique_ptr<pipeio::Conn> conn;
  pipeio::PipeFile* pipe = nullptr;  // conn as a pipe, for its deadlines; null: none
  StreamReader reader;
  const std::shared_ptr<const L2SrvConfig> config;
  std::atomic<bool> connected{false};

  std::mutex mu;  // guards the handshake state, idle and interrupted
  std::condition_variable doneHandShake;
  bool inHandShake = false;
  std::optional<core::Error> handShakeError;
  bool idle = true;  // waiting for a request's first byte (or in the handshake)
  bool interrupted = false;
  std::thread handshake_task;
};

// A MessageServerFactory: the listening object, or null when the listener cannot be opened.
std::unique_ptr<lrpc::MessageServer> NewLrpc2ServerSession(const std::string& endpoint,
                                                           const lrpc::AccessControlLevel& access);

class lrpc2Client : public lrpc::MessageClient {
 public:
  core::Status Close() override;
  core::Status Connect() override;
  bool IsNamedMessagesSupported() const override { return false; }
  core::Result<ValueList> ReadResponse() override;
  core::Status WriteRequest(const Value& id, const ValueList& values) override;

  void setupNextRequest(uint32_t next);
  static constexpr uint32_t HeaderLen() { return kHeaderLen; }

  // For tests: the sequence generator's seed, and the source of the protected values' draws.
  void SeedForTesting(uint64_t seed) { generator.seed(seed); }
  void SetRandomSourceForTesting(rng::ByteSource source) { random_source = std::move(source); }
  uint32_t sequenceNumForTesting() const { return header.sequenceNum; }
  uint32_t maxMsgDataLenForTesting() const { return maxMsgDataLen; }

  // A session over any byte stream, without deadlines (for the fuzz targets); Connect runs
  // the handshake on it.
  static std::unique_ptr<lrpc2Client> ForStream(std::unique_ptr<pipeio::Conn> stream);

 private:
  friend std::unique_ptr<lrpc::MessageClient> NewLrpc2ClientSession(const std::string& endpoint);
  explicit lrpc2Client(std::string endpoint) : endpoint(std::move(endpoint)) {}

  core::Status doHandShake();
  core::Status SetDeadline(std::chrono::nanoseconds timeout);
  const void* connp() const { return conn.get(); }

  lrpc2HeaderV4 header;
  const std::string endpoint;
  std::unique_ptr<pipeio::Conn> conn;
  pipeclient::pipeFile* pipe = nullptr;  // conn as a pipe, for its deadlines; null: none
  StreamReader reader;
  std::unique_ptr<pipeio::Conn> stream;  // a stream given to ForStream, taken by Connect
  L2ClientConfig config;
  uint32_t maxMsgDataLen = 0;
  uint64_t sessionPid = 0;
  // The session's general-purpose generator, seeded from the clock; it draws the first
  // sequence number and protects nothing.
  std::mt19937_64 generator;
  rng::ByteSource random_source;  // empty: the secure source
};

// A client session for the pipe at `endpoint`; nothing is opened until Connect.
std::unique_ptr<lrpc::MessageClient> NewLrpc2ClientSession(const std::string& endpoint);

}  // namespace lrpc2
