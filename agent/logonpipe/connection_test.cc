#include "agent/logonpipe/connection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/logonpipe/testing/memory_stream.h"
#include "agent/logonpipe/testing/replies.h"
#include "agent/logonpipe/testing/test_handler.h"
#include "agent/logonpipe/wire.h"
#include "platform/logging/logging.h"
#include "platform/logging/testing/log_capture.h"
#include "settings/store.h"
#include "winsim/testing/temp_machine.h"

namespace agent {
namespace {

using testing::MemoryStream;
using testing::ParseReplies;
using testing::Received;
using testing::Reply;
using testing::TestHandler;

std::string Hex(std::string_view hex) {
  std::string out;
  std::istringstream in{std::string(hex)};
  std::string byte;
  while (in >> byte) out.push_back(static_cast<char>(std::stoi(byte, nullptr, 16)));
  return out;
}

std::string ToHex(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

std::chrono::seconds Thirty() { return std::chrono::seconds(30); }

// Runs the loop over `input` with the test handlers; gives what they wrote.
struct LoopRun {
  explicit LoopRun(std::string input, size_t chunk = 4096) {
    auto stream = std::make_unique<MemoryStream>(std::move(input), chunk);
    mem = stream.get();
    handler = std::make_unique<TestHandler>(std::move(stream), &received, Thirty);
    handler->handleConnection();
  }
  std::vector<Reply> Replies() const {
    auto r = ParseReplies(mem->output());
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? *r : std::vector<Reply>{};
  }
  Received received;
  MemoryStream* mem;
  std::unique_ptr<TestHandler> handler;
};

TEST(ActionTextTest, CodesAndUnknownCodes) {
  const struct {
    int8_t code;
    std::string_view text;
  } cases[] = {{0, "Answer"}, {1, "StartOOB"}, {2, "Poll"}, {3, "ForgotPassword"},
               {4, ""},       {-1, ""},        {127, ""},   {-128, ""}};
  for (const auto& c : cases) EXPECT_EQ(ActionText(c.code), c.text) << int(c.code);
}

TEST(RequestEncodingTest, ClientBytes) {
  const struct {
    std::string bytes;
    std::string_view hex;
  } cases[] = {
      {EncodeInitAuthRequest("alice"), "01 00 61 6C 69 63 65 0A"},
      {EncodeChallengeResponseRequest(2, "s1", "m1", ""), "02 00 02 73 31 0A 6D 31 0A 0A"},
      {EncodeMagicPasswordTradeRequest("a", "b"), "03 00 61 0A 62 0A"},
      {EncodeLogRequest("hi"), "00 00 68 69 0A"},
      {EncodeMessageId(-2), "FE FF"},
      {EncodeMessageId(258), "02 01"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToHex(c.bytes), ToHex(Hex(c.hex)));
}

// The service's reading of requests: what reaches the handlers, and how many replies go back.
TEST(MessageLoopTest, RequestsReachHandlers) {
  const struct {
    std::string name;
    std::string input;
    std::vector<std::string> fields;
    size_t replies;
  } cases[] = {
      {"init auth", Hex("01 00 61 6C 69 63 65 0A"), {"alice"}, 1},
      {"poll", Hex("02 00 02 73 31 0A 6D 31 0A 0A"), {"action 2 Poll", "s1", "m1", ""}, 1},
      {"CR before LF kept", EncodeInitAuthRequest("alice\r"), {"alice\r"}, 1},
      {"CR in every field kept",
       EncodeChallengeResponseRequest(0, "s\r", "m\r", "a\r"),
       {"action 0 Answer", "s\r", "m\r", "a\r"},
       1},
      {"action 3",
       EncodeChallengeResponseRequest(3, "s", "m", "x"),
       {"action 3 ForgotPassword", "s", "m", "x"},
       1},
      {"action 4 is empty",
       EncodeChallengeResponseRequest(4, "s", "m", ""),
       {"action 4 ", "s", "m", ""},
       1},
      {"negative action is empty",
       EncodeChallengeResponseRequest(-1, "s", "m", ""),
       {"action -1 ", "s", "m", ""},
       1},
      // After an unknown id the next two bytes are the next id: "01 00" is InitAuth of "b".
      {"unknown id skipped", Hex("04 00 01 00 62 0A"), {"b"}, 1},
      {"negative id skipped", Hex("FF FF") + EncodeInitAuthRequest("c"), {"c"}, 1},
      {"log never answered", EncodeLogRequest("hello") + EncodeLogRequest(""), {}, 0},
      {"log then request", EncodeLogRequest("x") + EncodeInitAuthRequest("d"), {"d"}, 1},
      {"trade", EncodeMagicPasswordTradeRequest("bob", "123:_KNYUX:EBWX_:"), {"bob"}, 1},
      {"replies in order",
       EncodeInitAuthRequest("local:x") +
           EncodeChallengeResponseRequest(0, "x", "SimplePassword", "pw"),
       {"local:x", "action 0 Answer", "x", "SimplePassword", "pw"},
       2},
      {"silent handler",
       EncodeInitAuthRequest("silent") + EncodeInitAuthRequest("e"),
       {"silent", "e"},
       1},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{4096}}) {
      SCOPED_TRACE(c.name + " chunk " + std::to_string(chunk));
      LoopRun run(c.input, chunk);
      EXPECT_EQ(run.received.fields(), c.fields);
      EXPECT_EQ(run.Replies().size(), c.replies);
      EXPECT_EQ(run.mem->consumed(), c.input.size());
      EXPECT_TRUE(run.mem->closed());
    }
  }
}

TEST(MessageLoopTest, ReplyContents) {
  LoopRun run(EncodeInitAuthRequest("local:alice") +
              EncodeChallengeResponseRequest(0, "alice", "SimplePassword", "pw\r") +
              EncodeChallengeResponseRequest(4, "s9", "otp", "") +
              EncodeChallengeResponseRequest(0, "s9", "fail", "Bad code") +
              EncodeMagicPasswordTradeRequest("bob", "nomarker"));
  auto replies = run.Replies();
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[0].session_id, "alice");
  EXPECT_EQ(replies[0].tenant_id, "Local");
  // The password-only answer gives back what it was sent, without a check, a CR included.
  EXPECT_TRUE(replies[1].login());
  EXPECT_EQ(replies[1].display_name, "");
  EXPECT_EQ(replies[1].user, "alice");
  EXPECT_EQ(replies[1].password, "pw\r");
  EXPECT_EQ(replies[2].message, "");  // the action text of code 4
  EXPECT_EQ(replies[2].session_id, "s9");
  EXPECT_FALSE(replies[3].success);
  EXPECT_EQ(replies[3].message, "Bad code");
  EXPECT_FALSE(replies[4].success);
  EXPECT_EQ(replies[4].message, "Invalid OTP handshake");
}

// The writers' byte layout.
TEST(ReplyWriterTest, Bytes) {
  const std::string kPasswordMechanism =
      "Password\nPassword\nEnter Password\nText\nSimplePassword\n";
  ChallengeResult cloud = testing::MakeChallenge("S", 2, 1);
  cloud.Challenges[1].Mechanisms.push_back({"a", "b", "c", "d", "e"});
  cloud.ClientMessage = "hi";
  cloud.Summary = "OobPending";
  ChallengeResult refused;
  refused.Message = "Invalid OTP";
  refused.SessionId = "ignored";
  refused.Challenges.resize(3);
  const struct {
    std::string name;
    std::function<void(connectionHandlerBase&)> write;
    std::string bytes;
  } cases[] = {
      {"failure", [](auto& h) { h.writeBackChallengeFail("Invalid OTP"); },
       Hex("00 49 6E 76 61 6C 69 64 20 4F 54 50 0A 0A 0A 0A 00")},
      {"answer without success is the failure shape",
       [&](auto& h) { h.writeBackChallengeAnswer(refused); },
       Hex("00 49 6E 76 61 6C 69 64 20 4F 54 50 0A 0A 0A 0A 00")},
      {"login", [](auto& h) { h.writeBackSuccessLogin("", "alice", ""); },
       Hex("01 0A 4C 6F 67 69 6E 53 75 63 63 65 73 73 0A 0A 61 6C 69 63 65 0A 0A")},
      {"password-only challenge", [](auto& h) { h.writeBackPasswordOnlyChallenge("alice"); },
       Hex("01 0A 4E 65 77 50 61 63 6B 61 67 65 0A 61 6C 69 63 65 0A 4C 6F 63 61 6C 0A 01 01") +
           kPasswordMechanism},
      {"cloud challenge", [&](auto& h) { h.writeBackChallengeAnswer(cloud); },
       "\x01hi\nOobPending\nS\nTENANT1\n\x02\x01UP\nPassword\nEnter Password\nText\nm0.0\n"
       "\x02UP\nPassword\nEnter Password\nText\nm1.0\na\nb\nc\nd\ne\n"},
      {"LF becomes a blank, CR stays", [](auto& h) { h.writeBackChallengeFail("a\r\nb\nc\r"); },
       Hex("00") + "a\r b c\r\n\n\n\n" + Hex("00")},
      {"login texts cleaned", [](auto& h) { h.writeBackSuccessLogin("D\n", "u\r", "p\nLoginX"); },
       Hex("01") + "\nLoginSuccess\nD \nu\r\np LoginX\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = std::make_unique<MemoryStream>("");
    MemoryStream* mem = stream.get();
    connectionHandlerBase h(std::move(stream), Thirty);
    c.write(h);
    EXPECT_EQ(ToHex(mem->output()), ToHex(c.bytes));
    EXPECT_TRUE(ParseReplies(mem->output()).ok());
  }
}

TEST(ReplyWriterTest, LongListsAreCutAndCountsMatch) {
  const struct {
    size_t challenges, mechanisms, want_challenges, want_mechanisms;
  } cases[] = {{255, 1, 255, 1}, {256, 1, 255, 1}, {300, 1, 255, 1},
               {1, 255, 1, 255}, {1, 300, 1, 255}, {0, 0, 0, 0}};
  for (const auto& c : cases) {
    auto stream = std::make_unique<MemoryStream>("");
    MemoryStream* mem = stream.get();
    connectionHandlerBase h(std::move(stream), Thirty);
    h.writeBackChallengeAnswer(testing::MakeChallenge("S", c.challenges, c.mechanisms));
    h.writeBackChallengeFail("next");  // a reply after the cut one must still parse
    auto replies = ParseReplies(mem->output());
    ASSERT_TRUE(replies.ok()) << replies.error().text();
    ASSERT_EQ(replies->size(), 2u);
    ASSERT_EQ((*replies)[0].challenges.size(), c.want_challenges);
    for (const auto& ch : (*replies)[0].challenges) {
      EXPECT_EQ(ch.Mechanisms.size(), c.want_mechanisms);
    }
    EXPECT_EQ((*replies)[1].message, "next");
  }
}

TEST(ReplyWriterTest, RepliesLongerThanTheBufferArriveWhole) {
  auto stream = std::make_unique<MemoryStream>("");
  MemoryStream* mem = stream.get();
  connectionHandlerBase h(std::move(stream), Thirty);
  std::string big(10000, 'x');
  h.writeBackSuccessLogin(big, "u", "p");
  auto replies = ParseReplies(mem->output());
  ASSERT_TRUE(replies.ok());
  EXPECT_EQ((*replies)[0].display_name, big);
}

TEST(ReplyWriterTest, FailedWritesAreNotReportedAndTheLoopGoesOn) {
  auto stream =
      std::make_unique<MemoryStream>(EncodeInitAuthRequest("a") + EncodeInitAuthRequest("b"));
  MemoryStream* mem = stream.get();
  mem->FailWrites();
  Received received;
  TestHandler h(std::move(stream), &received, Thirty);
  h.handleConnection();
  EXPECT_EQ(received.fields(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(mem->output(), "");
}

TEST(MessageLoopTest, DeadlineRenewedBeforeEachMessageOnly) {
  LoopRun run(EncodeLogRequest("a") + EncodeInitAuthRequest("b") + Hex("09 00"));
  // One before each of the three messages, and one before the read that meets the end.
  EXPECT_EQ(run.mem->deadlines_set(), 4);
}

// The loop's log lines, read back from a log file of the test's own machine.
class LoopLogTest : public ::testing::Test {
 protected:
  std::string Log() { return log_.Read(); }

  winsim::testing::TempMachine machine_;
  logging::testing::LogCapture log_{"logon_test.log"};
};

TEST_F(LoopLogTest, HowAConnectionEnds) {
  std::string long_field(kMaxFieldLine + 1, 'a');
  std::string long_log(kMaxLogLine + 1, 'l');
  const struct {
    std::string name;
    std::string input;
    std::string line;    // must be in the log
    std::string absent;  // must not be
    size_t replies;
  } cases[] = {
      {"end at a message boundary", "", "Client disconnected", "Error while", 0},
      {"end after a message", EncodeInitAuthRequest("a"), "Client disconnected", "Error while", 1},
      {"partial id", Hex("01"), "Error while reading from client: unexpected EOF",
       "Client disconnected", 0},
      {"end inside a field", Hex("01 00 61"), "Error while handling message type 1: unexpected EOF",
       "Client disconnected", 0},
      {"handler error", EncodeInitAuthRequest("error") + EncodeInitAuthRequest("b"),
       "Error while handling message type 1: cloud call failed", "Client disconnected", 0},
      {"field too long", EncodeInitAuthRequest(long_field),
       "Error while handling message type 1: line too long", "Client disconnected", 0},
      {"field at its bound", EncodeInitAuthRequest(long_field.substr(1)), "Client disconnected",
       "Error while", 1},
      {"log text too long", EncodeLogRequest(long_log),
       "Error while handling message type 0: line too long", "Client disconnected", 0},
      {"unknown id", Hex("05 00"), "No such message type 5", "Error while", 0},
      {"log message", EncodeLogRequest("from the tile"), "[memory]: from the tile\n", "Error while",
       0},
      {"message names", EncodeInitAuthRequest("a") + EncodeMagicPasswordTradeRequest("u", "p"),
       "Handling message type 3 => MagicPasswordTrade", "Error while", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logging::Initialize("logon_test.log");
    LoopRun run(c.input);
    std::string log = Log();
    std::filesystem::remove(machine_.root() / "C" / "ProgramData" / "Marvalen" / "Logs" /
                            "logon_test.log");
    EXPECT_NE(log.find("Handling new connection: memory"), std::string::npos) << log;
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(log.find(c.absent), std::string::npos) << log;
    EXPECT_NE(log.find("Closing connection: memory"), std::string::npos) << log;
    EXPECT_EQ(run.Replies().size(), c.replies);
    EXPECT_TRUE(run.mem->closed());
  }
}

TEST(ReadDurationTest, SettingAndDefault) {
  winsim::testing::TempMachine machine;
  const struct {
    std::optional<int64_t> stored;
    int64_t seconds;
  } cases[] = {
      {std::nullopt, 30}, {7, 7}, {1, 1}, {0, 30}, {-5, 30}, {int64_t{1} << 50, 30 * 24 * 3600}};
  for (const auto& c : cases) {
    if (c.stored) {
      ASSERT_TRUE(settings::SetSetting("maxReadDurationSeconds", false, *c.stored).ok());
    }
    EXPECT_EQ(ReadDurationSetting().count(), c.seconds);
  }
  ASSERT_TRUE(settings::SetSetting("maxReadDurationSeconds", false, std::string("x")).ok());
  EXPECT_EQ(ReadDurationSetting().count(), 30);
}

}  // namespace
}  // namespace agent
