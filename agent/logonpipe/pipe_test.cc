// The loop over real pipe connections: the transport's security, deadlines and broken peers.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "agent/logonpipe/connection.h"
#include "agent/logonpipe/pipe_stream.h"
#include "agent/logonpipe/testing/replies.h"
#include "agent/logonpipe/testing/test_handler.h"
#include "agent/logonpipe/wire.h"
#include "core/utf.h"
#include "platform/logging/logging.h"
#include "platform/logging/testing/log_capture.h"
#include "platform/win32.h"
#include "settings/store.h"
#include "winsim/testing/temp_machine.h"

namespace agent {
namespace {

using namespace std::chrono_literals;
using testing::ParseReplies;
using testing::Received;
using testing::Reply;
using testing::TestHandler;

const std::string kPipe = LogonPipePath("ostrel_test");

// The logon pipe's listener, serving its first client with the test handlers on a thread of
// its own.
class Server {
 public:
  Server() {
    auto listener = LogonPipeListener::Listen(kPipe);
    EXPECT_TRUE(listener.ok()) << listener.error().text();
    if (listener.ok()) listener_ = std::move(*listener);
    done_ = std::async(std::launch::async, [this] { Serve(); });
  }
  // A test that failed before its client came must not wait for one.
  ~Server() {
    if (listener_) (void)listener_->Close();
    if (done_.valid()) done_.wait();
  }
  // Whether the loop ended within `limit`.
  bool Ended(std::chrono::milliseconds limit) {
    return done_.wait_for(limit) == std::future_status::ready;
  }
  Received received;

 private:
  void Serve() {
    if (!listener_) return;
    auto stream = listener_->Accept();
    if (!stream.ok()) {
      EXPECT_TRUE(stream.error().Is(ErrClosed)) << stream.error().text();
      return;
    }
    TestHandler handler(std::move(*stream), &received);
    handler.handleConnection();
  }

  std::unique_ptr<LogonPipeListener> listener_;
  std::future<void> done_;
};

HANDLE OpenClient() {
  auto name = core::Utf8ToUtf16Z(kPipe);
  return CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

// The client's end, with a deadline on every read so that no test can hang.
std::unique_ptr<PipeStream> Connect() {
  HANDLE h = OpenClient();
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  auto stream = PipeStream::Wrap(h, "client");
  EXPECT_TRUE(stream.ok());
  (*stream)->SetReadDeadline(Clock::now() + 5s);
  return std::move(*stream);
}

// Reads until `want` replies have arrived, or the service closes the connection.
std::vector<Reply> ReadReplies(PipeStream& client, size_t want, bool* closed = nullptr) {
  std::string bytes;
  for (;;) {
    auto replies = ParseReplies(bytes);
    if (replies.ok() && replies->size() >= want) return *replies;
    char buf[4096];
    auto n = client.Read(buf, sizeof buf);
    if (!n.ok()) {
      if (closed != nullptr) *closed = n.error().Is(ErrEOF);
      return replies.ok() ? *replies : std::vector<Reply>{};
    }
    bytes.append(buf, *n);
  }
}

class LogonPipeTest : public ::testing::Test {
 protected:
  std::string Log() { return log_.Read(); }

  winsim::testing::TempMachine machine_;
  // Another account's process, refused the pipe when run. It is forked before the log's and the
  // server's threads start, so that none of them holds a lock at the fork.
  winsim::testing::PreforkedChild other_account_{winsim::testing::kNobodyUid, [] {
                                                   HANDLE h = OpenClient();
                                                   if (h != INVALID_HANDLE_VALUE) return 1;
                                                   return GetLastError() == ERROR_ACCESS_DENIED ? 0
                                                                                                : 2;
                                                 }};
  logging::testing::LogCapture log_{"logon_pipe_test.log"};
};

TEST_F(LogonPipeTest, ConversationOverThePipe) {
  Server server;
  auto client = Connect();
  std::string requests = EncodeLogRequest("tile started") + EncodeInitAuthRequest("local:alice") +
                         EncodeChallengeResponseRequest(0, "alice", "SimplePassword", "pw") +
                         EncodeInitAuthRequest("someone");
  ASSERT_TRUE(client->Write(requests.data(), requests.size()).ok());
  auto replies = ReadReplies(*client, 3);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].summary, "NewPackage");
  EXPECT_EQ(replies[0].tenant_id, "Local");
  EXPECT_EQ(replies[0].challenges[0].Mechanisms[0].MechanismId, "SimplePassword");
  EXPECT_TRUE(replies[1].login());
  EXPECT_EQ(replies[1].user, "alice");
  EXPECT_EQ(replies[1].password, "pw");
  EXPECT_EQ(replies[2].session_id, "someone");
  ASSERT_TRUE(client->Close().ok());
  ASSERT_TRUE(server.Ended(5s));
  std::string log = Log();
  EXPECT_NE(log.find("Handling new connection: " + kPipe), std::string::npos) << log;
  EXPECT_NE(log.find("[" + kPipe + "]: tile started\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Client disconnected"), std::string::npos) << log;
  EXPECT_NE(log.find("Closing connection: " + kPipe), std::string::npos) << log;
}

TEST_F(LogonPipeTest, OnlyTheLocalSystemAccountMayOpen) {
  Server server;
  EXPECT_EQ(other_account_.Run(), 0);
  auto client = Connect();
  std::string request = EncodeInitAuthRequest("login:root");
  ASSERT_TRUE(client->Write(request.data(), request.size()).ok());
  auto replies = ReadReplies(*client, 1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].user, "root");
}

struct DeadlineCase {
  std::string name;
  // Sent at once; then each of `trickle` after a pause, every one well inside the deadline,
  // so that only a deadline renewed per message closes the connection.
  std::string first;
  std::vector<std::string> trickle;
  size_t replies;
  std::string line;
};

void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.name; }

class ReadDeadlineTest : public LogonPipeTest,
                         public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(ReadDeadlineTest, ClosesTheConnection) {
  const DeadlineCase& c = GetParam();
  ASSERT_TRUE(settings::SetSetting("maxReadDurationSeconds", false, int64_t{1}).ok());
  Server server;
  auto client = Connect();
  auto start = Clock::now();
  if (!c.first.empty()) {
    ASSERT_TRUE(client->Write(c.first.data(), c.first.size()).ok());
  }
  for (const auto& part : c.trickle) {
    std::this_thread::sleep_for(400ms);  // pacing the client, not waiting for the service
    (void)client->Write(part.data(), part.size());
  }
  bool closed = false;
  auto replies = ReadReplies(*client, 100, &closed);
  auto elapsed = Clock::now() - start;
  EXPECT_TRUE(closed);
  EXPECT_GE(elapsed, 900ms);
  EXPECT_LT(elapsed, 4s);
  EXPECT_EQ(replies.size(), c.replies);
  ASSERT_TRUE(server.Ended(5s));
  std::string log = Log();
  EXPECT_NE(log.find(c.line), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadDeadlineTest,
                         ::testing::Values(
                             DeadlineCase{
                                 "Idle", "", {}, 0, "Error while reading from client: i/o timeout"},
                             DeadlineCase{"IdleAfterAReply",
                                          EncodeInitAuthRequest("a"),
                                          {},
                                          1,
                                          "Error while reading from client: i/o timeout"},
                             DeadlineCase{"MessageTooSlow",
                                          EncodeMessageId(kMsgChallengeResponse) + '\x00',
                                          {"s\n", "m\n", "answer\n"},
                                          0,
                                          "Error while handling message type 2: i/o timeout"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(LogonPipeTest, ClientGoneBeforeTheReply) {
  Server server;
  {
    auto client = Connect();
    std::string request = EncodeInitAuthRequest("someone") + EncodeInitAuthRequest("again");
    ASSERT_TRUE(client->Write(request.data(), request.size()).ok());
  }  // closed without reading: the replies meet a broken pipe
  ASSERT_TRUE(server.Ended(5s));
  std::string log = Log();
  EXPECT_NE(log.find("Closing connection: " + kPipe), std::string::npos) << log;
}

TEST_F(LogonPipeTest, ListenerServesManyClientsAndEndsOnClose) {
  auto listener = LogonPipeListener::Listen(kPipe);
  ASSERT_TRUE(listener.ok()) << listener.error().text();
  // Another server cannot take the name over while it is served.
  EXPECT_FALSE(LogonPipeListener::Listen(kPipe).ok());
  std::vector<std::jthread> loops;
  auto accepting = std::async(std::launch::async, [&]() -> core::Error {
    for (;;) {
      auto stream = (*listener)->Accept();
      if (!stream.ok()) return stream.error();
      loops.emplace_back([s = std::move(*stream)]() mutable {
        TestHandler handler(std::move(s), nullptr);
        handler.handleConnection();
      });
    }
  });
  // Closed on every way out, so that the accepting task always ends.
  struct Closer {
    LogonPipeListener* l;
    ~Closer() { (void)l->Close(); }
  } closer{listener->get()};
  auto exchange = [](PipeStream& client, const std::string& name) {
    std::string request = EncodeInitAuthRequest("login:" + name);
    ASSERT_TRUE(client.Write(request.data(), request.size()).ok());
    auto replies = ReadReplies(client, 1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].user, name);
  };
  // Two connections open at once, each answered on its own. A reply on the first means the
  // listener has its next instance waiting.
  auto first = Connect();
  exchange(*first, "one");
  auto second = Connect();
  exchange(*second, "two");
  exchange(*first, "three");
  ASSERT_TRUE((*listener)->Close().ok());
  ASSERT_EQ(accepting.wait_for(5s), std::future_status::ready);
  core::Error end = accepting.get();
  EXPECT_TRUE(end.Is(ErrClosed));
  EXPECT_NE(end.text().find("use of closed network connection"), std::string::npos);
  first.reset();
  second.reset();
}

}  // namespace
}  // namespace agent
