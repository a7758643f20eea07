// The tile's worker against the scripted service: each transition of the conversation.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "credprovider/credential.h"
#include "credprovider/testing/fake_service.h"
#include "credprovider/testing/recording_events.h"
#include "credprovider/testing/replies.h"
#include "winsim/testing/temp_machine.h"

namespace credprovider {
namespace {

using namespace std::chrono_literals;
using testing::ChallengeReply;
using testing::FailureReply;
using testing::FakeService;
using testing::Hex;
using testing::LoginReply;
using testing::Mech;
using testing::Narrow;

const std::string kPipe = "\\\\.\\pipe\\ostrel";
const Mech kOtp{"OTP", "One-time code", "Enter the code", "Text", "m-otp"};
const Mech kPush{"PUSH", "Push", "Approve on the phone", "StartOob", "m-push"};
const Mech kUp{"UP", "Password", "Enter password", "Text", "m-up"};
const Mech kCall{"CALL", "Phone call", "Answer the call", "StartTextOob", "m-call"};

std::string Reply(const std::string& bytes) { return "reply " + Hex(bytes); }

struct Tile {
  explicit Tile(bool rdp = false, const WCHAR* password = nullptr) {
    tile = new MfaCredential;
    tile->Initialize(CPUS_LOGON, s_rgCredProvFieldDescriptors, s_rgFieldStatePairs, false, false,
                     rdp, false, WSTR("alice"), password, nullptr);
    tile->Advise(&events);
    tile->SetProviderEvents(&provider, 77);
  }
  ~Tile() {
    tile->UnAdvise();
    tile->ClearProviderEvents();
    tile->Release();
  }
  // Runs one worker and waits for its notifications.
  void Run(int notifications) {
    int before = provider.count();
    tile->StartAsyncThread();
    EXPECT_TRUE(provider.WaitFor(before + notifications, 10s));
    tile->StopAsyncThread();
  }
  testing::RecordingEvents events{true};
  testing::RecordingProviderEvents provider;
  MfaCredential* tile;
};

TEST(Worker, InitAuthTransitions) {
  struct Case {
    const char* name;
    std::string reply;
    int state;
    const WCHAR* error;
    int notifications;
  } cases[] = {
      {"failure", FailureReply("You are not allowed to login in offline mode"), 2,
       WSTR("You are not allowed to login in offline mode"), 1},
      {"no challenge", ChallengeReply("NewPackage", "s1", {}), 2, kGenericFailure, 1},
      {"no mechanism", ChallengeReply("NewPackage", "s1", {{}}), 2, kGenericFailure, 1},
      {"challenges", ChallengeReply("NewPackage", "s1", {{kOtp, kPush}}), 1, WSTR(""), 2},
  };
  for (const auto& c : cases) {
    winsim::testing::TempMachine machine;
    FakeService service(kPipe, {Reply(c.reply)});
    ASSERT_TRUE(service.ready());
    Tile t;
    t.Run(c.notifications);
    EXPECT_EQ(t.tile->AuthState(), c.state) << c.name;
    EXPECT_EQ(t.tile->ErrorText(), WString(c.error)) << c.name;
    EXPECT_EQ(service.Requests().at(0), "0100" + Hex("alice\n")) << c.name;
    EXPECT_EQ(t.provider.last_context(), 77u);
    if (c.state == 1) {
      EXPECT_EQ(t.tile->UiState(), 6);  // the mechanism choice, shown at re-enumeration
      EXPECT_EQ(t.tile->SessionId(), WString(WSTR("s1")));
      EXPECT_EQ(t.tile->CurrentMechanisms().size(), 2u);
    }
  }
}

TEST(Worker, NoServiceAndNoReply) {
  winsim::testing::TempMachine machine;
  {
    Tile t;
    t.Run(1);
    EXPECT_EQ(t.tile->AuthState(), 2);
    EXPECT_EQ(t.tile->ErrorText(), WString(WSTR("Unable to connect to service")));
  }
  FakeService service(kPipe, {"close"});
  ASSERT_TRUE(service.ready());
  Tile t;
  t.Run(1);
  EXPECT_EQ(t.tile->AuthState(), 2);
  EXPECT_EQ(t.tile->ErrorText(), WString());
}

TEST(Worker, RemoteCredentialsWithASingleUpChallengeLogOnAtOnce) {
  winsim::testing::TempMachine machine;
  FakeService service(kPipe, {Reply(ChallengeReply("NewPackage", "s1", {{kUp}}))});
  ASSERT_TRUE(service.ready());
  Tile t(true, WSTR("rdp-pass"));
  t.Run(1);
  EXPECT_EQ(t.tile->AuthState(), 3);
  EXPECT_EQ(t.tile->Password(), WString(WSTR("rdp-pass")));
}

// Brings a tile to state 1 with `first` as its challenges, then answers with `replies`.
struct Conversation {
  Conversation(std::vector<std::vector<Mech>> first, std::vector<std::string> replies,
               bool rdp = false, const WCHAR* password = nullptr)
      : steps(MakeSteps(first, replies)), service(kPipe, steps), t(rdp, password) {
    EXPECT_TRUE(service.ready());
    t.Run(2);
    EXPECT_EQ(t.tile->AuthState(), 1);
    t.tile->UpdateUI(2);
  }
  static std::vector<std::string> MakeSteps(const std::vector<std::vector<Mech>>& first,
                                            const std::vector<std::string>& replies) {
    std::vector<std::string> s = {Reply(ChallengeReply("NewPackage", "s1", first))};
    for (const auto& r : replies) s.push_back(r);
    return s;
  }
  std::vector<std::string> steps;
  winsim::testing::TempMachine machine;
  FakeService service;
  Tile t;
};

TEST(Worker, ChallengeResponseTransitions) {
  struct Case {
    const char* name;
    std::vector<std::vector<Mech>> first;
    std::string reply;
    int state;
    const WCHAR* error;
  } cases[] = {
      {"new package", {{kOtp}}, ChallengeReply("NewPackage", "s9", {{kPush}}), 1, WSTR("")},
      {"reset", {{kOtp}}, ChallengeReply("NewPackage", "s9", {{{"RESET", "r", "r", "Text", "x"}}}),
       2, WSTR("Your password has expired. Please contact administrator.")},
      {"next challenge", {{kOtp}, {kPush}}, ChallengeReply("StartNextChallenge", "s9", {}), 1,
       WSTR("")},
      {"no next challenge", {{kOtp}}, ChallengeReply("StartNextChallenge", "s9", {}), 2,
       kGenericFailure},
      {"login", {{kOtp}}, LoginReply("WINSIM-PC\\alice1", "local-pass"), 3, WSTR("")},
      {"login without password", {{kOtp}}, LoginReply("alice", ""), 5, WSTR("")},
      {"failure", {{kOtp}}, FailureReply("Invalid OTP"), 2, WSTR("Invalid OTP")},
      {"other summary", {{kOtp}}, ChallengeReply("Weird", "s9", {}, "strange"), 2,
       WSTR("strange")},
  };
  for (const auto& c : cases) {
    Conversation conv(c.first, {Reply(c.reply)});
    conv.t.tile->SetStringValue(MFA_FIELD_MFA_ANSWER, WSTR("123456"));
    conv.t.Run(c.state == 1 ? 2 : 1);
    EXPECT_EQ(conv.t.tile->AuthState(), c.state) << c.name;
    EXPECT_EQ(conv.t.tile->ErrorText(), WString(c.error)) << c.name;
    auto requests = conv.service.Requests();
    ASSERT_EQ(requests.size(), 2u) << c.name;
    EXPECT_EQ(requests[1], "020000" + Hex("s1\nm-otp\n123456\n")) << c.name;
    if (c.state == 3) {
      EXPECT_EQ(conv.t.tile->UserName(), WString(WSTR("WINSIM-PC\\alice1")));
      EXPECT_EQ(conv.t.tile->Password(), WString(WSTR("local-pass")));
    }
    if (c.state == 5) {
      EXPECT_EQ(conv.t.tile->UiState(), 7) << c.name;
    }
    if (c.state == 1) {
      EXPECT_EQ(conv.t.tile->UiState(), 6) << c.name;
    }
  }
}

TEST(Worker, TheUpAnswerIsTheWindowsPassword) {
  Conversation conv({{kUp}}, {Reply(LoginReply("CORP\\alice", ""))});
  conv.t.tile->SetStringValue(MFA_FIELD_MFA_ANSWER, WSTR("typed-pass"));
  conv.t.Run(1);
  EXPECT_EQ(conv.t.tile->AuthState(), 3);
  EXPECT_EQ(conv.t.tile->Password(), WString(WSTR("typed-pass")));
}

TEST(Worker, AnswerTypesChooseTheAction) {
  struct Case {
    Mech mech;
    const WCHAR* answer;
    std::string sent;  // action byte and lines after the id
  } cases[] = {
      {kCall, WSTR(""), "01" + Hex("s1\nm-call\n\n")},
      {kCall, WSTR("4711"), "00" + Hex("s1\nm-call\n4711\n")},
      {kPush, WSTR("ignored"), "01" + Hex("s1\nm-push\n\n")},
      {{"X", "x", "x", "startoob", "m-x"}, WSTR("ignored"), "00" + Hex("s1\nm-x\n\n")},
  };
  for (const auto& c : cases) {
    Conversation conv({{c.mech}}, {Reply(FailureReply("no"))});
    conv.t.tile->SetStringValue(MFA_FIELD_MFA_ANSWER, c.answer);
    conv.t.Run(1);
    ASSERT_EQ(conv.service.Requests().size(), 2u);
    EXPECT_EQ(conv.service.Requests()[1], "0200" + c.sent) << Narrow(c.answer);
  }
}

TEST(Worker, NoStaleAnswerReachesTheNextMechanism) {
  Conversation conv({{kOtp}}, {Reply(ChallengeReply("NewPackage", "s2", {{kUp}})),
                               Reply(FailureReply("no"))});
  conv.t.tile->SetStringValue(MFA_FIELD_MFA_ANSWER, WSTR("123456"));
  conv.t.Run(2);
  conv.t.tile->UpdateUI(2);  // the next mechanism's choice empties the answer field
  conv.t.Run(1);
  auto requests = conv.service.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // Still the first session id, and no code of the earlier mechanism.
  EXPECT_EQ(requests[2], "020000" + Hex("s1\nm-up\n\n"));
}

TEST(Worker, PollsOnceASecondWithTheFirstSessionId) {
  Conversation conv({{kPush}}, {Reply(ChallengeReply("OobPending", "other", {})),
                                Reply(ChallengeReply("OobPending", "other", {})),
                                Reply(LoginReply("alice", "pw"))});
  conv.t.Run(1);
  EXPECT_EQ(conv.t.tile->AuthState(), 3);
  auto record = conv.service.Record();
  std::vector<long> times;
  std::vector<std::string> requests;
  for (const auto& line : record) {
    if (line.rfind("request ", 0) != 0) continue;
    std::istringstream in(line.substr(8));
    std::string hex;
    long ms;
    in >> hex >> ms;
    requests.push_back(hex);
    times.push_back(ms);
  }
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1], "020001" + Hex("s1\nm-push\n\n"));
  EXPECT_EQ(requests[2], "020002" + Hex("s1\nm-push\n\n"));
  EXPECT_EQ(requests[3], "020002" + Hex("s1\nm-push\n\n"));
  for (size_t i = 2; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], 990);
    EXPECT_LT(times[i] - times[i - 1], 1500);
  }
}

TEST(Worker, StartOverWhilePolling) {
  std::vector<std::string> pending(20, Reply(ChallengeReply("OobPending", "s1", {})));
  Conversation conv({{kPush}}, pending);
  conv.t.tile->StartAsyncThread();
  ASSERT_TRUE(conv.service.WaitForRequests(3, 5s));  // polling
  conv.t.events.Clear();
  int before = conv.t.provider.count();
  EXPECT_EQ(conv.t.tile->CommandLinkClicked(MFA_FIELD_START_OVER_LINK), S_OK);
  EXPECT_EQ(conv.t.tile->AuthState(), 0);
  EXPECT_EQ(conv.t.tile->FieldText(MFA_FIELD_USERNAME), WString());
  EXPECT_EQ(conv.t.provider.count(), before + 1);  // Start over's own, none from the worker
  auto calls = conv.t.events.Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "string 3 ''"), calls.end());
  EXPECT_EQ(conv.t.tile->CommandLinkClicked(MFA_FIELD_RESET_LINK), E_INVALIDARG);
}

TEST(Worker, StoppingWaitsForTheExchange) {
  Conversation conv({{kOtp}}, {"stall 700"});
  auto start = std::chrono::steady_clock::now();
  conv.t.tile->StartAsyncThread();
  ASSERT_TRUE(conv.service.WaitForRequests(2, 5s));
  EXPECT_EQ(conv.t.tile->SetDeselected(), S_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
  EXPECT_EQ(conv.t.tile->AuthState(), 0);
  EXPECT_EQ(conv.t.tile->FieldText(MFA_FIELD_PASSWORD), WString());
}

TEST(Worker, ReleasingAPollingTileWaitsForItsPoll) {
  winsim::testing::TempMachine machine;
  std::vector<std::string> steps = {Reply(ChallengeReply("NewPackage", "s1", {{kPush}}))};
  for (int i = 0; i < 10; ++i) steps.push_back(Reply(ChallengeReply("OobPending", "s1", {})));
  FakeService service(kPipe, steps);
  ASSERT_TRUE(service.ready());
  testing::RecordingProviderEvents provider;
  auto* tile = new MfaCredential;
  tile->Initialize(CPUS_LOGON, s_rgCredProvFieldDescriptors, s_rgFieldStatePairs, false, false,
                   false, false, WSTR("alice"), nullptr, nullptr);
  tile->SetProviderEvents(&provider, 1);
  tile->StartAsyncThread();
  ASSERT_TRUE(provider.WaitFor(2, 10s));
  tile->StartAsyncThread();
  ASSERT_TRUE(service.WaitForRequests(3, 5s));
  tile->ClearProviderEvents();
  EXPECT_EQ(tile->Release(), 0u);  // joins the worker; ASan sees no use after free
}

}  // namespace
}  // namespace credprovider
