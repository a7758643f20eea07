#include <chrono>

#include "core/format.h"
#include "lrpc/lrpc2/session.h"
#include "lrpc/session.h"
#include "platform/logging/logging.h"
#include "settings/store.h"

namespace lrpc2 {

namespace {

using namespace std::chrono_literals;

std::chrono::nanoseconds ReadTimeout(const char* name, std::chrono::nanoseconds def) {
  return settings::GetTimeDurationSettingWithDefault(name, def).value;
}

uint64_t NowSeconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

L2SrvConfig InitLrpc2ServerConfig() {
  L2SrvConfig c;
  c.ConnectTimeout = ReadTimeout("agent.lrpc2.connect.timeout", 5s);
  logging::Debugf("LRPC2: Connect Timeout (server): %v", c.ConnectTimeout);
  c.ReceiveTimeout = ReadTimeout("agent.lrpc2.receive.timeout", 300s);
  logging::Debugf("LRPC2: Receive Timeout (server): %v", c.ReceiveTimeout);
  c.SendTimeout = ReadTimeout("agent.lrpc2.send.timeout", 60s);
  logging::Debugf("LRPC2: Send Timeout (server): %v", c.SendTimeout);
  return c;
}

std::unique_ptr<lrpc::MessageServer> NewLrpc2ServerSession(const std::string& endpoint,
                                                           const lrpc::AccessControlLevel& access) {
  auto config = std::make_shared<const L2SrvConfig>(InitLrpc2ServerConfig());
  std::unique_ptr<lrpc2Server> s(new lrpc2Server(endpoint, config));
  auto listener = lrpc::StartListener(endpoint, access);
  if (!listener.ok()) {
    logging::Errorf("LRPC Server: Cannot create server session for endpoint %s: %v", endpoint,
                    listener.error());
    return nullptr;
  }
  s->listener = std::move(*listener);
  logging::Debugf("LRPC Server: New server session [%p] created for endpoint %s", s->self(),
                  endpoint);
  return s;
}

lrpc2Server::~lrpc2Server() {
  if (handshake_task.joinable()) {
    if (conn) conn->Interrupt();
    handshake_task.join();
  }
}

core::Result<std::unique_ptr<lrpc::MessageServer>> lrpc2Server::Accept() {
  if (connected || !listener) return lrpc::ERR_ALREADY_CONNECTED;
  auto accepted = listener->Accept();
  if (!accepted.ok()) {
    if (accepted.error() == pipeio::ErrEOF) logging::Debug("Connection closed");
    return accepted.error();
  }
  std::unique_ptr<lrpc2Server> c(new lrpc2Server(endpoint, config));
  c->pipe = accepted->get();
  c->conn = std::move(*accepted);
  c->reader.reset(c->conn.get());
  c->inHandShake = true;
  logging::Debugf("LRPC SERVER:  accept new connection %p. Network connection %p", c->self(),
                  static_cast<const void*>(c->conn.get()));
  lrpc2Server* raw = c.get();
  c->handshake_task = std::thread([raw] { raw->doHandShake(); });
  return std::unique_ptr<lrpc::MessageServer>(std::move(c));
}

std::unique_ptr<lrpc2Server> lrpc2Server::ForStream(std::unique_ptr<pipeio::Conn> stream) {
  std::unique_ptr<lrpc2Server> c(
      new lrpc2Server("(stream)", std::make_shared<const L2SrvConfig>()));
  c->conn = std::move(stream);
  c->reader.reset(c->conn.get());
  c->inHandShake = true;
  c->doHandShake();
  return c;
}

core::Status lrpc2Server::SetDeadline(std::chrono::nanoseconds timeout) {
  if (pipe == nullptr) return core::Ok();
  auto at = pipeio::Clock::now() + timeout;
  auto st = pipe->SetReadDeadline(at);
  if (st.ok()) st = pipe->SetWriteDeadline(at);
  if (!st.ok()) {
    logging::Infof("Failed to set timeout for LRPC2 connection [%p]: %v", self(), st.error());
  }
  return st;
}

core::Status lrpc2Server::sendBuf(std::initializer_list<uint32_t> values) {
  Bytes buf;
  for (uint32_t v : values) Put(buf, v);
  return write(conn.get(), &buf);
}

core::Status lrpc2Server::replyACK() {
  auto st = sendBuf({kHandshakeAck, kMaxMsgDataLen});
  if (!st.ok())
    logging::Errorf("LRPC SERVER: Error in sending ACK in connection %p: %v", self(), st.error());
  return st;
}

void lrpc2Server::replyNACK() {
  auto st = sendBuf({kHandshakeNack});
  if (!st.ok())
    logging::Errorf("LRPC SERVER: Error in sending NACK in connection %p: %v", self(), st.error());
}

void lrpc2Server::doHandShake() {
  auto fail = [this](const core::Error& err) {
    std::lock_guard lock(mu);
    inHandShake = false;
    connected = false;
    handShakeError = err;
    doneHandShake.notify_all();
  };
  auto st = SetDeadline(config->ConnectTimeout);
  if (!st.ok()) return fail(st.error());
  logging::Tracef(
      "LRPC SERVER: Start handshake for server [%p] and connection [%v] with timeout [%v]", self(),
      static_cast<const void*>(conn.get()), config->ConnectTimeout);
  uint8_t buf[4] = {};
  auto n = read(conn.get(), buf);
  if (!n.ok()) {
    const core::Error& err = n.error();
    bool pipe_op = err.Is(pipeio::ErrTimeout) || err.Is(pipeio::ErrClosed) ||
                   err.FindWindowsCode().has_value();
    if (IsTimeoutOrBrokenPipe(err)) {
      logging::Debugf(
          "LRPC SERVER: Connection not working. Not replying handshake for connection %p. Error: "
          "%v",
          self(), err);
    } else if (pipe_op) {
      logging::Debugf("LRPC SERVER: Other connection error for connection %p: %v. Send NACK",
                      self(), err);
      replyNACK();
    } else {
      logging::Debugf("LRPC SERVER: Other non-network error for connection %p: %v.", self(), err);
    }
    return fail(err);
  }
  if (*n < sizeof(buf)) {
    logging::Errorf("LRPC SERVER: Handshake request size mismatched.  Expect %d, got %d",
                    sizeof(buf), *n);
    replyNACK();
    return fail(MSG_BAD_HANDSHAKE_SIZE);
  }
  Reader in(buf);
  uint32_t version = *in.Read<uint32_t>();
  if (version != kVersion) {
    logging::Errorf("LRPC SERVER: Unknown LRPC version number for connection %p: %d", self(),
                    version);
    replyNACK();
    return fail(MSG_BAD_VERSION);
  }
  logging::Tracef("LRPC SERVER: Accept handshake for connection %p.  Send ACK", self());
  st = replyACK();
  if (!st.ok()) {
    logging::Errorf("LRPC SERVER: Error in sending ack for connection %p: %v", self(), st.error());
    return fail(st.error());
  }
  logging::Tracef("LRPC SERVER: connection %p is ready for requests", self());
  std::lock_guard lock(mu);
  connected = true;
  inHandShake = false;
  doneHandShake.notify_all();
}

void lrpc2Server::InterruptIdle() {
  std::lock_guard lock(mu);
  interrupted = true;
  if (idle && conn) conn->Interrupt();
}

core::Result<lrpc::MessageServer::Request> lrpc2Server::ReadRequest() {
  if (!conn) return lrpc::ERR_NOT_CONNECTED;
  {
    std::unique_lock lock(mu);
    if (inHandShake) {
      logging::Tracef("LRPC SERVER: Connection %p Waiting for handshake to be done first", self());
      doneHandShake.wait(lock, [this] { return !inHandShake; });
      logging::Tracef("LRPC SERVER: Connection %p Handshake is done", self());
    }
    if (handShakeError) {
      logging::Debugf("LRPC SERVER: Connection %p has handshake error: %v", self(),
                      *handShakeError);
      return *handShakeError;
    }
    if (interrupted) return pipeio::ErrEOF;
    idle = true;
  }
  RETURN_IF_ERROR(SetDeadline(config->ReceiveTimeout));
  logging::Tracef("LRPC SERVER: ReadRequest for connection [%p] with timeout [%v]", self(),
                  config->ReceiveTimeout);
  if (!connected) {
    logging::Debugf("LRPC SERVER: Connection %p is not connected.", self());
    return lrpc::ERR_NOT_CONNECTED;
  }

  uint8_t raw[kHeaderLen];
  size_t got = 0;
  while (got < sizeof(raw)) {
    auto n = reader.ReadSome(std::span<uint8_t>(raw + got, sizeof(raw) - got));
    if (!n.ok()) {
      core::Error err = n.error();
      std::lock_guard lock(mu);
      if (got == 0 && (err == pipeio::ErrEOF || (interrupted && err == pipeio::ErrClosed))) {
        logging::Tracef("LRPC SERVER: Get EOF for connection %p.", self());
        return pipeio::ErrEOF;
      }
      if (err == pipeio::ErrEOF) err = ErrUnexpectedEOF;
      logging::Errorf("LRPC SERVER: Error in reading %d bytes. Connection %p: %v", sizeof(raw),
                      self(), err);
      return err;
    }
    if (got == 0) {
      std::lock_guard lock(mu);
      idle = false;
    }
    got += *n;
  }
  logging::Tracef("LRPC SERVER: Got message header for connection %p", self());
  lrpc2HeaderV4 h;
  Reader hin(raw);
  (void)h.decodeHeader(hin);  // a whole header always decodes
  if (auto st = h.verifyHeader(); !st.ok()) {
    logging::Debugf("LRPC SERVER: Cannot verify header for connection %p: %v", self(), st.error());
    return st.error();
  }
  logging::Tracef(
      "LRPC SERVER: Connection %p.  Header verified.  Try to read %d bytes for message body.",
      self(), h.msgDataLen);
  auto body = reader.ReadBody(h.msgDataLen);
  if (!body.ok()) {
    logging::Debugf("LRPC SERVER: Connection %p.  Error in reading %d bytes of message body: %v",
                    self(), h.msgDataLen, body.error());
    return body.error();
  }
  auto m = decode(*body);
  if (!m.ok()) {
    logging::Debugf("LRPC SERVER: Connection %p.  Error in decoding incoming message: %v", self(),
                    m.error());
    return m.error();
  }
  logging::Tracef("LRPC SERVER: Connection %p:  Read sequence number: %d", self(), h.sequenceNum);
  return Request{h, Value(uint16_t{m->id}), std::move(m->values)};
}

core::Status lrpc2Server::WriteResponse(const std::any& reply_ctx, const Value& id,
                                        const ValueList& values) {
  if (!conn) return lrpc::ERR_NOT_CONNECTED;
  RETURN_IF_ERROR(SetDeadline(config->SendTimeout));
  logging::Tracef("LRPC SERVER: WriteResponse to connection [%p] with timeout %v...", self(),
                  config->SendTimeout);
  if (!connected) {
    logging::Debugf("LRPC SERVER: Connection %p is not connected.", self());
    return lrpc::ERR_NOT_CONNECTED;
  }
  const auto* request = std::any_cast<lrpc2HeaderV4>(&reply_ctx);
  if (request == nullptr) {
    logging::Errorf("LRPC SERVER:  Wrong message context for connection %p\n", self());
    return MSG_BAD_CONTEXT;
  }
  const auto* id16 = std::get_if<uint16_t>(&id);
  if (id16 == nullptr) {
    logging::Errorf("LRPC SERVER: wrong command type %s. Value: %v\n",
                    std::string(lrpc::KindName(id)), Printable(id));
    return MSG_BAD_CONTEXT;
  }
  auto body = encode(*id16, values);
  if (!body.ok()) {
    logging::Errorf("LRPC SERVER: Connection %p. Error in encoding results: %v", self(),
                    body.error());
    return body.error();
  }
  // The client refuses a longer reply, so it is not sent at all.
  if (body->size() > kMaxMsgDataLen) {
    logging::Errorf("LRPC SERVER: Connection %p. Error in encoding results: %v", self(),
                    LRPC2_ERR_MSG_TOO_LONG);
    return LRPC2_ERR_MSG_TOO_LONG;
  }
  header.pid = request->pid;
  header.sequenceNum = request->sequenceNum;
  header.timestamp = NowSeconds();
  header.msgDataLen = static_cast<uint32_t>(body->size());
  Bytes out;
  out.reserve(kHeaderLen + body->size());
  (void)header.encodeHeader(out);
  out.insert(out.end(), body->begin(), body->end());
  auto st = write(conn.get(), &out);
  if (!st.ok()) {
    logging::Errorf("LRPC SERVER: Connection %p.  Error in writing reply to network: %v", self(),
                    st.error());
    return st;
  }
  logging::Tracef("LRPC SERVER: Connection %p. Reply sent", self());
  return core::Ok();
}

core::Result<std::unique_ptr<lrpc::SessionCtxt>> lrpc2Server::GetSessionCtxt() {
  if (!conn) return lrpc::ERR_NOT_CONNECTED;
  return lrpc::NewSessionCtxt(conn.get());
}

core::Status lrpc2Server::Close() {
  connected = false;
  if (listener) return listener->Close();
  if (conn) {
    conn->Interrupt();
    if (handshake_task.joinable()) handshake_task.join();
    return conn->Close();
  }
  return core::Ok();
}

}  // namespace lrpc2
