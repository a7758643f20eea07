// The pipe client's encodings and the message classes, byte for byte, over memory.
#include <gtest/gtest.h>

#include "credprovider/messages.h"
#include "credprovider/testing/fake_service.h"
#include "credprovider/testing/memory_pipe.h"
#include "credprovider/testing/recording_events.h"
#include "credprovider/testing/replies.h"

namespace credprovider {
namespace {

using testing::Hex;
using testing::MemoryPipe;
using testing::Narrow;

TEST(PipeEncodings, WritesAsTheTableSays) {
  struct Case {
    WString text;
    std::string hex;
  } cases[] = {
      {WSTR("alice"), "616C6963650A"},
      {WSTR(""), "0A"},
      {WSTR("ab\n"), "61620A"},
      {WSTR("ab\ncd\n"), "61620A"},  // cut at the inner line feed
      {WSTR("caf\u00e9"), "636166C3A90A"},
  };
  for (const auto& c : cases) {
    MemoryPipe pipe;
    pipe.WriteLine(c.text);
    EXPECT_EQ(Hex(pipe.output), c.hex) << Narrow(c.text);
  }
  MemoryPipe pipe;
  pipe.WriteUint16(2);
  pipe.WriteUint16(258);
  pipe.WriteUint8(7);
  EXPECT_EQ(Hex(pipe.output), "0200020107");
}

TEST(PipeEncodings, ReadsAsTheTableSays) {
  struct Case {
    std::string bytes;
    WString line;
    bool failed;
  } cases[] = {
      {"ab\r\n", WSTR("ab\r"), false},
      {"ab", WSTR("ab"), true},  // the connection closed inside the line
      {"", WSTR(""), true},
      {"caf\xC3\xA9\n", WSTR("caf\u00e9"), false},
  };
  for (const auto& c : cases) {
    MemoryPipe pipe(c.bytes);
    EXPECT_EQ(pipe.ReadLine(), c.line) << c.bytes;
    EXPECT_EQ(pipe.ReadFailed(), c.failed) << c.bytes;
  }
  MemoryPipe bytes(std::string("\x02", 1));
  EXPECT_TRUE(bytes.ReadBool());
  EXPECT_FALSE(bytes.ReadBool());
  EXPECT_EQ(bytes.ReadUint8(), 0);
  // A line beyond the limit fails and ends the connection.
  MemoryPipe long_line(std::string(kMaxLineBytes + 10, 'x') + "\n");
  EXPECT_EQ(long_line.ReadLine().size(), kMaxLineBytes);
  EXPECT_TRUE(long_line.ReadFailed());
  EXPECT_EQ(long_line.ReadUint8(), 0);
}

TEST(Messages, RequestsByteForByte) {
  MemoryPipe pipe;
  InitAuthMessage init;
  init.m_user = WSTR("alice");
  init.m_pipe = &pipe;
  Send(init);
  EXPECT_EQ(Hex(pipe.output), "0100616C6963650A");
  pipe.output.clear();
  ChallengeResponseMessage poll;
  poll.m_action = 2;
  poll.m_sessionId = WSTR("s1");
  poll.m_mechanismId = WSTR("m1");
  poll.m_pipe = &pipe;
  Send(poll);
  EXPECT_EQ(Hex(pipe.output), "02000273310A6D310A0A");
  pipe.output.clear();
  MagicPasswordMessage magic;
  magic.m_user = WSTR("bob");
  magic.m_password = WSTR("123:_KNYUX:EBWX_:");
  magic.m_pipe = &pipe;
  Send(magic);
  EXPECT_EQ(pipe.output, std::string("\x03\x00", 2) + "bob\n123:_KNYUX:EBWX_:\n");
}

AuthReplyMessage ReadReply(const std::string& bytes) {
  MemoryPipe pipe(bytes);
  AuthReplyMessage reply;
  reply.m_pipe = &pipe;
  reply.Read();
  return reply;
}

TEST(Messages, RepliesOfEveryShape) {
  auto failure = ReadReply(testing::FailureReply("Invalid OTP"));
  EXPECT_FALSE(failure.m_success);
  EXPECT_EQ(failure.m_message, WSTR("Invalid OTP"));
  EXPECT_TRUE(failure.m_summary.empty());
  EXPECT_TRUE(failure.m_challenges.empty());

  auto password_only = ReadReply(testing::ChallengeReply(
      "NewPackage", "alice",
      {{{"Password", "Password", "Enter Password", "Text", "SimplePassword"}}}));
  ASSERT_TRUE(password_only.m_success);
  ASSERT_EQ(password_only.m_challenges.size(), 1u);
  ASSERT_EQ(password_only.m_challenges[0].size(), 1u);
  EXPECT_EQ(password_only.m_challenges[0][0].PromptMechChosen, WSTR("Enter Password"));
  EXPECT_EQ(password_only.m_challenges[0][0].MechanismId, WSTR("SimplePassword"));
  EXPECT_EQ(password_only.m_sessionId, WSTR("alice"));

  auto login = ReadReply(
      "\x01\x0A"
      "LoginSuccess\x0A\x0A"
      "alice\x0A\x0A");
  EXPECT_TRUE(login.m_success);
  EXPECT_EQ(login.m_user, WSTR("alice"));
  EXPECT_TRUE(login.m_password.empty());

  // Another case of the word is the challenge form.
  auto other_case = ReadReply(testing::ChallengeReply("loginsuccess", "s", {}));
  EXPECT_TRUE(other_case.m_success);
  EXPECT_EQ(other_case.m_sessionId, WSTR("s"));

  auto counts = ReadReply(testing::ChallengeReply("NewPackage", "s", {{}, {{"a", "b", "c", "Text", "e"}}}));
  ASSERT_EQ(counts.m_challenges.size(), 2u);
  EXPECT_TRUE(counts.m_challenges[0].empty());
  EXPECT_EQ(counts.m_challenges[1].size(), 1u);

  auto closed = ReadReply("");
  EXPECT_FALSE(closed.m_success);
  EXPECT_TRUE(closed.m_message.empty());
}

TEST(Messages, AReplyWithAFailedReadIsAFailure) {
  // The connection breaks inside the Password line: nothing of it may be used.
  auto cut = ReadReply(std::string("\x01\x0A") + "LoginSuccess\nBob\nbob\nhunt");
  EXPECT_FALSE(cut.m_success);
  EXPECT_TRUE(cut.m_user.empty());
  EXPECT_TRUE(cut.m_password.empty());
  EXPECT_TRUE(cut.m_message.empty());
  auto short_challenges = ReadReply(testing::ChallengeReply("NewPackage", "s", {}).substr(0, 20) +
                                    std::string("\x02\x01", 2) + "only\n");
  EXPECT_FALSE(short_challenges.m_success);
  EXPECT_TRUE(short_challenges.m_challenges.empty());
}

TEST(Messages, ASecondReadHoldsOnlyTheSecondReply) {
  MemoryPipe pipe(testing::ChallengeReply("OobPending", "s1", {{{"a", "b", "c", "d", "e"}}}) +
                  testing::ChallengeReply("OobPending", "s2", {}));
  AuthReplyMessage reply;
  reply.m_pipe = &pipe;
  reply.Read();
  EXPECT_EQ(reply.m_challenges.size(), 1u);
  reply.Read();
  EXPECT_TRUE(reply.m_challenges.empty());
  EXPECT_EQ(reply.m_sessionId, WSTR("s2"));
}

}  // namespace
}  // namespace credprovider
