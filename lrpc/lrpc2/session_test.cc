// Both ends of LRPC2 over real pipes: the server against a raw client that sends chosen bytes,
// the client against a raw server that answers chosen bytes, and the two together.
#include "lrpc/lrpc2/session.h"

#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/utf.h"
#include "gtest/gtest.h"
#include "lrpc/lrpc2/crypto/crypto.h"
#include "platform/logging/logging.h"
#include "platform/win32.h"
#include "settings/store.h"
#include "winsim/testing/temp_machine.h"

namespace lrpc2 {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}

Bytes Header(uint32_t seq, uint32_t len, uint64_t pid = 77, uint32_t version = 4) {
  lrpc2HeaderV4 h;
  h.pid = pid;
  h.sequenceNum = seq;
  h.version = version;
  h.msgDataLen = len;
  Bytes out;
  (void)h.encodeHeader(out);
  return out;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A request or reply: header and body.
Bytes Message(uint32_t seq, const Bytes& body, uint64_t pid = 77) {
  return Cat(Header(seq, static_cast<uint32_t>(body.size()), pid), body);
}

std::unique_ptr<pipeio::PipeFile> RawClient(const std::string& path) {
  auto wide = core::Utf8ToUtf16(path);
  auto deadline = steady_clock::now() + 2s;
  for (;;) {
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      auto f = pipeio::PipeFile::Wrap(h);
      return f.ok() ? std::move(*f) : nullptr;
    }
    if (GetLastError() != ERROR_PIPE_BUSY || steady_clock::now() > deadline) return nullptr;
    std::this_thread::sleep_for(5ms);
  }
}

void Send(pipeio::Conn& c, const Bytes& b) { ASSERT_TRUE(c.Write(b.data(), b.size()).ok()); }

// Up to `want` bytes, fewer when the peer closes or 5 s pass.
Bytes ReadN(pipeio::PipeFile& f, size_t want) {
  (void)f.SetReadDeadline(steady_clock::now() + 5s);
  Bytes out(want);
  size_t got = 0;
  while (got < want) {
    auto n = f.Read(out.data() + got, want - got);
    if (!n.ok()) break;
    got += *n;
  }
  out.resize(got);
  return out;
}

// True when the peer closes its end (no more bytes) within 5 s.
bool ClosedByPeer(pipeio::PipeFile& f) {
  (void)f.SetReadDeadline(steady_clock::now() + 5s);
  uint8_t b;
  auto n = f.Read(&b, 1);
  return !n.ok() && n.error() == pipeio::ErrEOF;
}

lrpccrypto::DESKeyTable TestKeys() {
  lrpccrypto::DESKeyTable t;
  for (size_t i = 0; i < t.size(); ++i) t[i].fill(static_cast<uint8_t>(0x31 + i));
  return t;
}

class Lrpc2Server : public ::testing::Test {
 protected:
  void SetUp() override { lrpccrypto::SetDesBuiltinKeys(TestKeys()); }
  void StartServer(const std::string& leaf) {
    path_ = "\\\\.\\pipe\\" + leaf;
    auto s = lrpc::NewBasicSessionServer(path_, {}, NewLrpc2ServerSession);
    ASSERT_TRUE(s.ok()) << s.error().text();
    server_ = std::move(*s);
    auto echo = [](lrpc::SessionCtxt&, const ValueList& v) -> std::optional<ValueList> {
      ValueList reply = {int32_t{0}};
      reply.insert(reply.end(), v.begin(), v.end());
      return reply;
    };
    auto huge = [](lrpc::SessionCtxt&, const ValueList&) -> std::optional<ValueList> {
      return ValueList{lrpc::Bytes(kMaxMsgDataLen, 1)};
    };
    ASSERT_TRUE(server_->RegisterMsgById(1400, {"echo", echo}).ok());
    ASSERT_TRUE(server_->RegisterMsgById(9, {"huge", huge}).ok());
    auto ok = [](lrpc::SessionCtxt&, const ValueList&) -> std::optional<ValueList> {
      return ValueList{int32_t{0}};
    };
    ASSERT_TRUE(server_->RegisterMsgById(1, {"ok", ok}).ok());
    ASSERT_TRUE(server_->Start().ok());
  }
  void TearDown() override {
    if (server_) {
      (void)server_->Stop();
      (void)server_->Wait();
    }
  }
  std::unique_ptr<pipeio::PipeFile> Connected() {
    auto c = RawClient(path_);
    if (!c) return nullptr;
    Send(*c, B({4, 0, 0, 0}));
    if (ReadN(*c, 8) != B({1, 0, 0, 0, 0, 0, 0x10, 0})) return nullptr;
    return c;
  }

  winsim::testing::TempMachine machine_;
  std::string path_;
  std::unique_ptr<lrpc::SessionServer> server_;
};

TEST_F(Lrpc2Server, HandshakeAnswersByVersion) {
  StartServer("hs");
  struct Case {
    const char* name;
    Bytes request;
    Bytes answer;
  };
  const Case cases[] = {
      {"version 4", B({4, 0, 0, 0}), B({1, 0, 0, 0, 0, 0, 0x10, 0})},
      {"version 3", B({3, 0, 0, 0}), B({0, 0, 0, 0})},
      {"two bytes", B({4, 0}), B({0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = RawClient(path_);
    ASSERT_TRUE(client);
    Send(*client, c.request);
    EXPECT_EQ(ReadN(*client, c.answer.size()), c.answer);
    if (c.answer.size() == 4) {
      EXPECT_TRUE(ClosedByPeer(*client));
    }
  }
}

TEST_F(Lrpc2Server, SilentClientIsCutOffAfterTheConnectTimeout) {
  ASSERT_TRUE(
      settings::SetSetting("agent.lrpc2.connect.timeout", false, std::chrono::nanoseconds(200ms))
          .ok());
  StartServer("silent");
  auto client = RawClient(path_);
  ASSERT_TRUE(client);
  auto start = steady_clock::now();
  EXPECT_TRUE(ClosedByPeer(*client));
  auto took = steady_clock::now() - start;
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 3s);
}

TEST_F(Lrpc2Server, IdleClientIsCutOffAfterTheReceiveTimeout) {
  ASSERT_TRUE(
      settings::SetSetting("agent.lrpc2.receive.timeout", false, std::chrono::nanoseconds(200ms))
          .ok());
  StartServer("idle");
  auto client = Connected();
  ASSERT_TRUE(client);
  auto start = steady_clock::now();
  EXPECT_TRUE(ClosedByPeer(*client));
  EXPECT_GE(steady_clock::now() - start, 150ms);
}

const Bytes kBody1400 =
    B({0x78, 0x05, 0x04, 0x03, 0x00, 0x00, 0x00, 0x72, 0x65, 0x73, 0x04, 0x04, 0x00, 0x00, 0x00,
       0x61, 0x63, 0x63, 0x74, 0x03, 0x3C, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00});

// The echo handler's reply to kBody1400: status 0, then the request's values.
Bytes Reply1400() {
  auto body = encode(
      1400, {int32_t{0}, std::string("res"), std::string("acct"), uint32_t{60}, uint32_t{0}});
  return *body;
}

TEST_F(Lrpc2Server, RequestsInPiecesAndInOrderAreAnswered) {
  StartServer("order");
  auto client = Connected();
  ASSERT_TRUE(client);
  const Bytes reply = Reply1400();
  // The header in two pieces, the body in three.
  Bytes first = Message(0xFFFFFFFF, kBody1400, 0x1122334455667788);
  Send(*client, Bytes(first.begin(), first.begin() + 10));
  std::this_thread::sleep_for(20ms);
  Send(*client, Bytes(first.begin() + 10, first.begin() + 40));
  std::this_thread::sleep_for(20ms);
  Send(*client, Bytes(first.begin() + 40, first.begin() + 50));
  std::this_thread::sleep_for(20ms);
  Send(*client, Bytes(first.begin() + 50, first.end()));
  // The second right behind the first.
  Send(*client, Message(5, kBody1400, 3));
  for (auto [seq, pid] : {std::pair<uint32_t, uint64_t>{0xFFFFFFFF, 0x1122334455667788},
                          std::pair<uint32_t, uint64_t>{5, 3}}) {
    SCOPED_TRACE(seq);
    Bytes got = ReadN(*client, kHeaderLen + reply.size());
    ASSERT_EQ(got.size(), kHeaderLen + reply.size());
    lrpc2HeaderV4 h;
    Reader in(got);
    ASSERT_TRUE(h.decodeHeader(in).ok());
    EXPECT_TRUE(h.verifyHeader().ok());
    EXPECT_EQ(h.sequenceNum, seq);
    EXPECT_EQ(h.pid, pid);
    EXPECT_EQ(h.msgDataLen, reply.size());
    auto now = static_cast<uint64_t>(time(nullptr));
    EXPECT_LE(h.timestamp, now);
    EXPECT_GE(h.timestamp + 5, now);
    EXPECT_EQ(Bytes(got.begin() + kHeaderLen, got.end()), reply);
  }
}

TEST_F(Lrpc2Server, BadRequestsEndTheConnectionWithoutAReply) {
  StartServer("bad");
  struct Case {
    const char* name;
    Bytes request;
  };
  const Case cases[] = {
      {"version 5", Cat(Header(1, 30, 77, 5), kBody1400)},
      {"empty body", Header(1, 0)},
      {"body over the limit", Header(1, kMaxMsgDataLen + 1)},
      {"bad tag", Message(1, B({0x78, 0x05, 10, 0}))},
      {"reply over the limit", Message(1, B({9, 0, 0}))},
      {"header cut short", B({0x12, 0x80, 0xCD, 0xAB, 34, 0, 4, 0, 0, 0})},
      {"body cut short", Cat(Header(1, 30), B({0x78, 0x05}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Connected();
    ASSERT_TRUE(client);
    Send(*client, c.request);
    if (std::string(c.name).find("cut short") != std::string::npos) {
      // The client gives up on its request: the server sees the stream end mid-message.
      ASSERT_TRUE(client->Close().ok());
      continue;
    }
    EXPECT_TRUE(ClosedByPeer(*client));
  }
}

TEST_F(Lrpc2Server, AnnouncedBodyIsNotReservedBeforeItArrives) {
  StartServer("lazy");
  // Many clients each announce the largest body and send a few bytes of it; the server must
  // still answer a normal request on another connection, and each of the others once its
  // body is complete.
  std::vector<std::unique_ptr<pipeio::PipeFile>> waiting;
  Bytes body = *encode(1, {lrpc::Bytes(kMaxMsgDataLen - 8, 7)});
  ASSERT_EQ(body.size(), kMaxMsgDataLen);
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(Connected());
    ASSERT_TRUE(waiting.back());
    Send(*waiting.back(), Header(static_cast<uint32_t>(i), kMaxMsgDataLen));
    Send(*waiting.back(), Bytes(body.begin(), body.begin() + 100));
  }
  auto client = Connected();
  ASSERT_TRUE(client);
  Send(*client, Message(1, kBody1400));
  EXPECT_EQ(ReadN(*client, kHeaderLen + Reply1400().size()).size(),
            kHeaderLen + Reply1400().size());
  Send(*waiting[0], Bytes(body.begin() + 100, body.end()));
  Bytes head = ReadN(*waiting[0], kHeaderLen);
  ASSERT_EQ(head.size(), kHeaderLen);
}

// ---- the client against a raw server ----

class Lrpc2Client : public ::testing::Test {
 protected:
  void SetUp() override {
    lrpccrypto::SetDesBuiltinKeys(TestKeys());
    path_ = "\\\\.\\pipe\\client-" + std::to_string(counter_++);
    auto l = pipeio::PipeListener::Listen(path_, "");
    ASSERT_TRUE(l.ok()) << l.error().text();
    listener_ = std::move(*l);
  }
  void TearDown() override {
    if (listener_) (void)listener_->Close();
    if (server_.valid()) server_.wait();
  }
  // Runs `script` on the server end of the next connection.
  void Serve(std::function<void(pipeio::PipeFile&)> script) {
    server_ = std::async(std::launch::async, [this, script] {
      auto conn = listener_->Accept();
      if (!conn.ok()) return;
      (void)(*conn)->SetReadDeadline(steady_clock::now() + 5s);
      script(**conn);
    });
  }
  static Bytes Read(pipeio::PipeFile& f, size_t n) { return ReadN(f, n); }
  // Reads the handshake and answers ACK with `limit`.
  static void Accept(pipeio::PipeFile& f, uint32_t limit = kMaxMsgDataLen) {
    if (Read(f, 4) != B({4, 0, 0, 0})) return;
    Bytes ack = B({1, 0, 0, 0});
    Put(ack, limit);
    (void)f.Write(ack.data(), ack.size());
  }
  // Reads one request and gives its header.
  static lrpc2HeaderV4 ReadRequest(pipeio::PipeFile& f, Bytes* body = nullptr) {
    lrpc2HeaderV4 h;
    Bytes raw = Read(f, kHeaderLen);
    Reader in(raw);
    (void)h.decodeHeader(in);
    Bytes b = Read(f, h.msgDataLen);
    if (body) *body = b;
    return h;
  }

  static inline int counter_ = 0;
  winsim::testing::TempMachine machine_;
  std::string path_;
  std::unique_ptr<pipeio::PipeListener> listener_;
  std::future<void> server_;
};

TEST_F(Lrpc2Client, RejectedHandshakeFailsAndClosesTheConnection) {
  std::promise<bool> closed;
  Serve([&](pipeio::PipeFile& f) {
    (void)Read(f, 4);
    Send(f, B({0, 0, 0, 0}));
    closed.set_value(ClosedByPeer(f));
  });
  auto c = NewLrpc2ClientSession(path_);
  auto st = c->Connect();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "LRPC2 handshake rejected");
  EXPECT_TRUE(closed.get_future().get());
}

TEST_F(Lrpc2Client, SilentServerFailsTheConnectAfterItsTimeout) {
  ASSERT_TRUE(
      settings::SetSetting("lrpc2.client.connect.timeout", false, std::chrono::nanoseconds(200ms))
          .ok());
  std::promise<bool> closed;
  Serve([&](pipeio::PipeFile& f) {
    (void)Read(f, 4);
    closed.set_value(ClosedByPeer(f));  // no answer at all
  });
  auto c = NewLrpc2ClientSession(path_);
  auto start = steady_clock::now();
  auto st = c->Connect();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), pipeio::ErrTimeout);
  EXPECT_GE(steady_clock::now() - start, 150ms);
  EXPECT_TRUE(closed.get_future().get());
}

TEST_F(Lrpc2Client, HandshakeCutShortFails) {
  Serve([&](pipeio::PipeFile& f) {
    (void)Read(f, 4);
    Send(f, B({1, 0, 0, 0, 0, 0}));
    (void)f.Close();
  });
  auto c = NewLrpc2ClientSession(path_);
  auto st = c->Connect();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), ErrUnexpectedEOF);
}

TEST_F(Lrpc2Client, SequenceNumbersFollowTheFirstAndWrap) {
  std::vector<uint32_t> seen;
  Serve([&](pipeio::PipeFile& f) {
    Accept(f);
    for (int i = 0; i < 3; ++i) {
      lrpc2HeaderV4 h = ReadRequest(f);
      seen.push_back(h.sequenceNum);
      EXPECT_EQ(h.pid, static_cast<uint64_t>(getpid()));
      // The reply's pid is another process's, and it arrives in pieces.
      Bytes reply = Message(h.sequenceNum, *encode(1, {uint32_t{7}}), 999);
      Send(f, Bytes(reply.begin(), reply.begin() + 5));
      std::this_thread::sleep_for(10ms);
      Send(f, Bytes(reply.begin() + 5, reply.end()));
    }
  });
  std::unique_ptr<lrpc::MessageClient> mc = NewLrpc2ClientSession(path_);
  auto* c = static_cast<lrpc2Client*>(mc.get());
  c->SeedForTesting(42);
  ASSERT_TRUE(c->Connect().ok());
  EXPECT_EQ(c->maxMsgDataLenForTesting(), kMaxMsgDataLen);
  const uint32_t s = c->sequenceNumForTesting();
  std::mt19937_64 same(42);
  EXPECT_EQ(s, static_cast<uint32_t>(same()));
  for (int i = 0; i < 2; ++i) {
    auto r = lrpc::DoRequest(*c, lrpc::Int{1}, {});
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, ValueList{uint32_t{7}});
  }
  c->setupNextRequest(0xFFFFFFFF);
  ASSERT_TRUE(lrpc::DoRequest(*c, lrpc::Int{1}, {}).ok());
  EXPECT_EQ(c->sequenceNumForTesting(), 0u);
  server_.wait();
  EXPECT_EQ(seen, (std::vector<uint32_t>{s, s + 1, 0xFFFFFFFF}));
}

TEST_F(Lrpc2Client, MismatchedReplyFailsAndTheNextReplyStillReads) {
  std::vector<uint32_t> seen;
  Serve([&](pipeio::PipeFile& f) {
    Accept(f);
    lrpc2HeaderV4 h = ReadRequest(f);
    seen.push_back(h.sequenceNum);
    // A stale reply with a body, then the right one.
    Send(f, Message(h.sequenceNum + 100, *encode(1, {std::string("stale reply body")})));
    h = ReadRequest(f);
    seen.push_back(h.sequenceNum);
    Send(f, Message(h.sequenceNum, *encode(1, {uint32_t{2}})));
  });
  std::unique_ptr<lrpc::MessageClient> mc = NewLrpc2ClientSession(path_);
  auto* c = static_cast<lrpc2Client*>(mc.get());
  ASSERT_TRUE(c->Connect().ok());
  auto r = lrpc::DoRequest(*c, uint16_t{1}, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), LRPC2_ERR_SEQ_NUM_MISMATCH);
  EXPECT_EQ(r.error().text(), "Sequence number mismatched");
  r = lrpc::DoRequest(*c, uint16_t{1}, {});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, ValueList{uint32_t{2}});
  server_.wait();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], seen[0] + 1);
}

TEST_F(Lrpc2Client, RequestIdsAndLimits) {
  Bytes received;
  Serve([&](pipeio::PipeFile& f) {
    Accept(f, 40);
    Bytes body;
    (void)ReadRequest(f, &body);
    received = body;
    // What follows must be nothing: the refused requests sent no byte.
    EXPECT_TRUE(ClosedByPeer(f));
  });
  std::unique_ptr<lrpc::MessageClient> c = NewLrpc2ClientSession(path_);
  ASSERT_TRUE(c->Connect().ok());
  struct Case {
    const char* name;
    Value id;
    ValueList values;
    std::optional<core::Error> want;
  };
  const Case cases[] = {
      {"65536", lrpc::Int{65536}, {}, lrpc::ERR_COMMAND_OUT_OF_RANGE},
      {"-1", lrpc::Int{-1}, {}, lrpc::ERR_COMMAND_OUT_OF_RANGE},
      {"uint64 big", uint64_t{1} << 40, {}, lrpc::ERR_COMMAND_OUT_OF_RANGE},
      {"by name", std::string("Hello"), {}, LRPC2_ERR_NAME_NOT_SUPPORTED},
      // id 2, tag and length 5, 32 bytes, end tag 1: 40 is the limit; one byte more is refused.
      {"one over the limit", uint32_t{3}, {std::string(33, 'x')}, LRPC2_ERR_MSG_TOO_LONG},
      {"native int kind", uint32_t{3}, {lrpc::Int{1}}, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto st = c->WriteRequest(k.id, k.values);
    ASSERT_FALSE(st.ok());
    if (k.want) {
      EXPECT_EQ(st.error(), *k.want) << st.error().text();
    }
  }
  ASSERT_TRUE(c->WriteRequest(lrpc::Int{65535}, {std::string(32, 'x')}).ok());
  ASSERT_TRUE(c->Close().ok());
  server_.wait();
  ASSERT_GE(received.size(), 2u);
  EXPECT_EQ(received[0], 0xFF);
  EXPECT_EQ(received[1], 0xFF);
  EXPECT_EQ(received.size(), 40u);
}

TEST_F(Lrpc2Client, ReplyOverTheLimitFails) {
  Serve([&](pipeio::PipeFile& f) {
    Accept(f);
    lrpc2HeaderV4 h = ReadRequest(f);
    Send(f, Header(h.sequenceNum, kMaxMsgDataLen + 1));
  });
  auto c = NewLrpc2ClientSession(path_);
  ASSERT_TRUE(c->Connect().ok());
  auto r = lrpc::DoRequest(*c, uint16_t{1}, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Bad message length");
}

// ---- both ends ----

TEST_F(Lrpc2Server, SecretTravelsProtectedAndComesBack) {
  StartServer("secret");
  auto c = NewLrpc2ClientSession(path_);
  ASSERT_TRUE(c->Connect().ok());
  const common::SecretStringData secret("correct horse battery staple");
  auto r = lrpc::DoRequest(*c, uint16_t{1400}, {std::string("acct"), secret});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, (ValueList{int32_t{0}, std::string("acct"), secret}));
  // Twice on the same session.
  r = lrpc::DoRequest(*c, uint16_t{1400}, {secret});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, (ValueList{int32_t{0}, secret}));
  EXPECT_TRUE(c->Close().ok());
}

TEST_F(Lrpc2Server, SecretNeverReachesTheLogOrThePipe) {
  StartServer("canary");
  logging::SetSettingSource([](std::string_view) -> core::Result<std::string> { return "TRACE"; });
  const std::string canary = "canary-5f3a9e-secret";
  testing::internal::CaptureStderr();
  auto c = NewLrpc2ClientSession(path_);
  bool connected = c->Connect().ok();
  auto r = lrpc::DoRequest(*c, uint16_t{1400}, {common::SecretStringData(canary)});
  (void)c->Close();
  (void)server_->Stop();
  (void)server_->Wait();
  server_.reset();
  std::string log = testing::internal::GetCapturedStderr();
  logging::SetSettingSource(nullptr);
  ASSERT_TRUE(connected);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_NE(log.find("LRPC SERVER"), std::string::npos);
  EXPECT_EQ(log.find(canary), std::string::npos);
  // And on the wire it is cipher text.
  auto body = encode(1400, {common::SecretStringData(canary)});
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(std::search(body->begin(), body->end(), canary.begin(), canary.end()), body->end());
}

TEST_F(Lrpc2Server, StopEndsAnIdleConnectionAndFinishesOneMidRequest) {
  StartServer("stop");
  auto idle = Connected();
  auto busy = Connected();
  ASSERT_TRUE(idle && busy);
  // Both connections have been served once, so the server is waiting on each.
  for (auto* c : {idle.get(), busy.get()}) {
    Send(*c, Message(1, kBody1400));
    ASSERT_EQ(ReadN(*c, kHeaderLen + Reply1400().size()).size(), kHeaderLen + Reply1400().size());
  }
  Bytes request = Message(2, kBody1400);
  Send(*busy, Bytes(request.begin(), request.begin() + 10));
  std::this_thread::sleep_for(50ms);  // the first bytes must be in before the stop
  auto stopped = std::async(std::launch::async, [this] {
    (void)server_->Stop();
    (void)server_->Wait();
  });
  EXPECT_TRUE(ClosedByPeer(*idle));
  Send(*busy, Bytes(request.begin() + 10, request.end()));
  EXPECT_EQ(ReadN(*busy, kHeaderLen + Reply1400().size()).size(), kHeaderLen + Reply1400().size());
  EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready);
  server_.reset();
}

}  // namespace
}  // namespace lrpc2
