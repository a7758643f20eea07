#include <chrono>

#include "core/format.h"
#include "lrpc/lrpc2/session.h"
#include "platform/logging/logging.h"
#include "platform/win32.h"
#include "settings/store.h"

namespace lrpc2 {

namespace {

using namespace std::chrono_literals;

std::chrono::nanoseconds ReadTimeout(const char* name, std::chrono::nanoseconds def) {
  return settings::GetTimeDurationSettingWithDefault(name, def).value;
}

}  // namespace

L2ClientConfig InitLrpc2ClientConfig() {
  L2ClientConfig c;
  c.ConnectTimeout = ReadTimeout("lrpc2.client.connect.timeout", 5s);
  logging::Debugf("LRPC2: Connect Timeout (client): %v", c.ConnectTimeout);
  c.ReceiveTimeout = ReadTimeout("lrpc2.client.receive.timeout", 300s);
  logging::Debugf("LRPC2: Receive Timeout (client): %v", c.ReceiveTimeout);
  c.SendTimeout = ReadTimeout("lrpc2.client.send.timeout", 60s);
  logging::Debugf("LRPC2: Send Timeout (client): %v", c.SendTimeout);
  return c;
}

std::unique_ptr<lrpc::MessageClient> NewLrpc2ClientSession(const std::string& endpoint) {
  std::unique_ptr<lrpc2Client> c(new lrpc2Client(endpoint));
  c->config = InitLrpc2ClientConfig();
  c->generator.seed(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count()));
  return c;
}

std::unique_ptr<lrpc2Client> lrpc2Client::ForStream(std::unique_ptr<pipeio::Conn> stream) {
  std::unique_ptr<lrpc2Client> c(new lrpc2Client("(stream)"));
  c->stream = std::move(stream);
  c->generator.seed(1);
  return c;
}

core::Status lrpc2Client::SetDeadline(std::chrono::nanoseconds timeout) {
  if (pipe == nullptr) return core::Ok();
  auto at = pipeio::Clock::now() + timeout;
  auto st = pipe->SetReadDeadline(at);
  if (st.ok()) st = pipe->SetWriteDeadline(at);
  if (!st.ok()) {
    logging::Infof("Failed to set timeout for LRPC2 connection [%p]: %v", connp(), st.error());
  }
  return st;
}

core::Status lrpc2Client::Connect() {
  logging::Tracef("LRPC2 client: Connecting to LRPC server %s...", endpoint);
  if (stream) {
    conn = std::move(stream);
  } else {
    auto dialed = lrpc::ConnectToServer(endpoint);
    if (!dialed.ok()) {
      logging::Debugf("LRPC2 client: cannot connect to %s: %v", endpoint, dialed.error());
      return dialed.error();
    }
    pipe = dialed->get();
    conn = std::move(*dialed);
  }
  reader.reset(conn.get());
  auto st = doHandShake();
  if (!st.ok()) {
    auto closed = conn->Close();
    if (!closed.ok()) {
      logging::Errorf(
          "LRPC2 client: Failed to close LRPC connection [%p] after handshake failure: %v", connp(),
          closed.error());
    }
    return st;
  }
  logging::Trace("LRPC2 client: Handshake completed successfully");
  return core::Ok();
}

core::Status lrpc2Client::doHandShake() {
  RETURN_IF_ERROR(SetDeadline(config.ConnectTimeout));
  logging::Tracef("LRPC2 client: Handshaking for LRPC2 connection [%p] with timeout %v...", connp(),
                  config.ConnectTimeout);
  Bytes request;
  Put(request, kVersion);
  auto sent = conn->Write(request.data(), request.size());
  if (!sent.ok()) {
    logging::Errorf(
        "LRPC2 client: Internal error. Failed to send LRPC version information to server: %v",
        sent.error());
    return sent.error();
  }
  logging::Trace("LRPC2 client: Sent handshake request, waiting for reply");
  uint8_t word[4];
  if (auto st = reader.ReadFull(word); !st.ok()) {
    logging::Debugf("LRPC2 client: Failed to receive handshake reply: %v", st.error());
    return st.error();
  }
  if (*Reader(word).Read<uint32_t>() == kHandshakeNack) {
    logging::Debugf("LRPC2 client: %s", "LRPC2 handshake rejected");
    return core::Error("LRPC2 handshake rejected");
  }
  if (auto st = reader.ReadFull(word); !st.ok()) {
    logging::Debugf("LRPC2 client: Failed to read mesasge body size limit from handshake reply: %v",
                    st.error());
    return st.error();
  }
  maxMsgDataLen = *Reader(word).Read<uint32_t>();
  header.sequenceNum = static_cast<uint32_t>(generator());
  sessionPid = static_cast<uint64_t>(GetCurrentProcessId());
  header.pid = sessionPid;
  logging::Tracef("LRPC2 client handshake completed. MaxMsgDataLen: %d, seqNum: %d PID: %d",
                  maxMsgDataLen, header.sequenceNum, sessionPid);
  return core::Ok();
}

core::Status lrpc2Client::WriteRequest(const Value& id, const ValueList& values) {
  if (!conn) return lrpc::ERR_NOT_CONNECTED;
  RETURN_IF_ERROR(SetDeadline(config.SendTimeout));
  logging::Tracef("LRPC2 client: Sending request to LRPC2 connection [%p] with timeout %v...",
                  connp(), config.SendTimeout);
  std::optional<int64_t> number;
  bool unsigned64_too_big = false;
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, lrpc::Int>) {
          number = x.v;
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          if (x > 65535) {
            unsigned64_too_big = true;
          } else {
            number = static_cast<int64_t>(x);
          }
        } else if constexpr (std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t>) {
          number = static_cast<int64_t>(x);
        }
      },
      id);
  if (!number && !unsigned64_too_big) {
    logging::Errorf("LRPC2 client: Sending command by name [%v] (type %s) is not supported.",
                    Printable(id), std::string(lrpc::KindName(id)));
    return LRPC2_ERR_NAME_NOT_SUPPORTED;
  }
  if (unsigned64_too_big || *number < 0 || *number > 65535) {
    logging::Errorf("LRPC2 client: Command value %v of type %s does not fit into uint16.",
                    Printable(id), std::string(lrpc::KindName(id)));
    return lrpc::ERR_COMMAND_OUT_OF_RANGE;
  }
  ASSIGN_OR_RETURN(Bytes body, encode(static_cast<uint16_t>(*number), values, random_source));
  if (body.size() > maxMsgDataLen) return LRPC2_ERR_MSG_TOO_LONG;
  header.msgDataLen = static_cast<uint32_t>(body.size());
  header.timestamp = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
  Bytes out;
  out.reserve(kHeaderLen + body.size());
  RETURN_IF_ERROR(header.encodeHeader(out));
  out.insert(out.end(), body.begin(), body.end());
  auto st = write(conn.get(), &out);
  logging::Tracef("LRPC client: message sent. sequence number: %d", header.sequenceNum);
  return st;
}

core::Result<ValueList> lrpc2Client::ReadResponse() {
  if (!conn) return lrpc::ERR_NOT_CONNECTED;
  RETURN_IF_ERROR(SetDeadline(config.ReceiveTimeout));
  logging::Tracef("LRPC2 client: Receiving reply from LRPC2 connection [%p] with timeout %v...",
                  connp(), config.ReceiveTimeout);
  logging::Tracef("LRPC client: Entering ReadResponse for request ID: %d", header.sequenceNum);
  const uint32_t expected = header.sequenceNum;
  // Whatever happens below, the next request carries the next number (wrapping at 2^32).
  struct Next {
    lrpc2Client* c;
    uint32_t n;
    ~Next() { c->setupNextRequest(n); }
  } next{this, expected + 1u};

  uint8_t raw[kHeaderLen];
  if (auto st = reader.ReadFull(raw); !st.ok()) {
    logging::Errorf("LRPC client: Error in reading response header: %v", st.error());
    return st.error();
  }
  Reader hin(raw);
  if (auto st = header.decodeHeader(hin); !st.ok()) {
    logging::Errorf("LRPC client: Error in decoding response header: %v", st.error());
    return st.error();
  }
  if (auto st = header.verifyHeader(); !st.ok()) {
    logging::Errorf("LRPC client: Error in verifying header: %v", st.error());
    return st.error();
  }
  const bool mismatched = header.sequenceNum != expected;
  if (mismatched) {
    logging::Errorf("LRPC client: Expect response sequence number: %d, got %d", expected,
                    header.sequenceNum);
  }
  logging::Tracef(
      "LRPC client: Reading message data from LRPC connection [%p].  Expected size: %d bytes",
      connp(), header.msgDataLen);
  // The body is read even after a mismatch (its length is verified), so that the next reply
  // is read from its own header and not from the middle of this body.
  auto read_body = reader.ReadBody(header.msgDataLen);
  if (!read_body.ok()) {
    logging::Errorf("LRPC client: Error in reading message data from LRPC connection [%p]: %v",
                    connp(), read_body.error());
    return read_body.error();
  }
  const Bytes& body = *read_body;
  if (mismatched) return LRPC2_ERR_SEQ_NUM_MISMATCH;
  logging::Tracef("LRPC client: Received %d bytes of message data from LRPC connection [%p] ",
                  body.size(), connp());
  auto m = decode(body);
  if (!m.ok()) {
    logging::Errorf("LRPC client: Error in decoding response: %v", m.error());
    return m.error();
  }
  logging::Tracef("LRPC client: Return  %d values", m->values.size());
  return std::move(m->values);
}

void lrpc2Client::setupNextRequest(uint32_t next) {
  header.magicNum = kMagicNum;
  header.headerLen = kHeaderLen;
  header.version = kVersion;
  header.pid = sessionPid;
  header.sequenceNum = next;
}

core::Status lrpc2Client::Close() {
  if (!conn) return core::Ok();
  return conn->Close();
}

}  // namespace lrpc2
