// The handler's online roads in process: real handler, memory connection, cloudsim.
#include "agent/logon/handler.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/logon/logon_handler.h"
#include "agent/logon/testing/logon_fixture.h"
#include "agent/logonpipe/testing/memory_stream.h"
#include "agent/logonpipe/testing/replies.h"
#include "agent/logonpipe/wire.h"
#include "platform/osapi/osapi.h"
#include "settings/store.h"
#include "vesk/cert.h"
#include "winsim/accounts/accounts.h"

namespace agent {
namespace {

using testing::CloudUser;
using testing::LogonFixture;
using testing::ParseReplies;
using testing::PasswordUser;
using testing::Reply;
using Json = nlohmann::json;

std::vector<Reply> Replies(const std::string& bytes) {
  auto r = ParseReplies(bytes);
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.ok() ? *r : std::vector<Reply>{};
}

// The body of the last request to `path`.
Json LastBody(const LogonFixture& f, const std::string& path) {
  Json out;
  for (const auto& r : f.cloud.server->Log()) {
    if (r.path == path) out = Json::parse(r.body, nullptr, false);
  }
  return out;
}

bool CloudReceived(const LogonFixture& f, const std::string& path) {
  for (const auto& p : f.CloudPaths()) {
    if (p == path) return true;
  }
  return false;
}

std::string Answer(const std::string& session, const std::string& mechanism,
                   const std::string& answer, int8_t action = 0) {
  return EncodeChallengeResponseRequest(action, session, mechanism, answer);
}

// A connection the test keeps looking at after the handler has dropped its end.
class Borrowed : public Stream {
 public:
  explicit Borrowed(Stream& inner) : inner_(inner) {}
  core::Result<size_t> Read(void* buffer, size_t size) override {
    return inner_.Read(buffer, size);
  }
  core::Status Write(const void* data, size_t size) override { return inner_.Write(data, size); }
  void SetReadDeadline(std::optional<Clock::time_point> d) override { inner_.SetReadDeadline(d); }
  core::Status Close() override { return inner_.Close(); }
  std::string RemoteAddr() const override { return inner_.RemoteAddr(); }

 private:
  Stream& inner_;
};

class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vesk::testing::SetUpdateUserResourceHookForTesting(
        [this](const rest::CloudClient* client, const std::string& name) {
          refreshes_.push_back({client != nullptr, name});
        });
    auto alice = PasswordUser("alice@example.com", "Alice Liddell", "canary-answer-31");
    alice.local_groups = {"Backup Operators"};
    f_.AddCloudUser(alice);
    auto bob = PasswordUser("bob@example.com", "Bob", "pw");
    bob.permitted = false;
    f_.AddCloudUser(bob);
    auto dora = PasswordUser("dora@example.com", "Dora", "pw");
    dora.in_directory = false;  // known to the agent controller only
    f_.AddCloudUser(dora);
  }
  void TearDown() override { vesk::testing::SetUpdateUserResourceHookForTesting(nullptr); }

  LogonFixture f_;
  std::vector<std::pair<bool, std::string>> refreshes_;  // (with a client, user)
};

TEST_F(HandlerTest, FactoryOutcomes) {
  // A cloud that answers and gives clients: online.
  auto online = f_.Clients();
  ASSERT_TRUE(online.ok()) << online.error().text();
  EXPECT_FALSE(online->offlineMode);
  EXPECT_NE(online->cloudClient, nullptr);
  EXPECT_NE(online->anonClient, nullptr);

  // A cloud that answers but refuses the computer's credentials: the connection is closed at
  // once, without a reply.
  f_.cloud.WriteClientSettings(cloudsim::testing::kClientId, "wrong-secret");
  testing::MemoryStream memory(EncodeInitAuthRequest("alice"));
  auto refused = newConnectionHandler(std::make_unique<Borrowed>(memory));
  EXPECT_FALSE(refused.ok());
  EXPECT_TRUE(memory.closed());
  EXPECT_EQ(memory.output(), "");
  EXPECT_NE(f_.Log().find("Connected to backend. URL: "), std::string::npos);

  // Nothing answers at the service address: offline, the anonymous client kept.
  ASSERT_TRUE(settings::SetSetting("ServiceURI", false, std::string("https://127.0.0.1:1/")).ok());
  auto offline = f_.Clients();
  ASSERT_TRUE(offline.ok()) << offline.error().text();
  EXPECT_TRUE(offline->offlineMode);
  EXPECT_EQ(offline->cloudClient, nullptr);
  EXPECT_NE(offline->anonClient, nullptr);
  EXPECT_NE(f_.Log().find("set to offline mode"), std::string::npos);
}

TEST_F(HandlerTest, InitAuthRoads) {
  struct Case {
    const char* user;
    bool success;
    std::string message, summary, session;
    size_t mechanisms;
    bool cloud_lookup;  // the cloud was asked about the user
  } cases[] = {
      {"alice@example.com", true, "", "NewPackage", "session-", 1, true},
      {"dora@example.com", true, "", "NewPackage", "session-", 1, true},
      {"bob@example.com", false, kNoAgentAuthPermission, "", "", 0, true},
      {"carol@example.com", true, "", "NewPackage", "carol@example.com", 1, true},
      {".\\admin", true, "", "NewPackage", ".\\admin", 1, false},
      {"WINSIM-PC\\admin", true, "", "NewPackage", "WINSIM-PC\\admin", 1, false},
      {"winsim-pc\\Admin", true, "", "NewPackage", "winsim-pc\\Admin", 1, false},
  };
  for (const Case& c : cases) {
    f_.cloud.server->ClearLog();
    auto replies = Replies(f_.Serve(EncodeInitAuthRequest(c.user)));
    ASSERT_EQ(replies.size(), 1u) << c.user;
    const Reply& r = replies[0];
    EXPECT_EQ(r.success, c.success) << c.user;
    EXPECT_EQ(r.message, c.message) << c.user;
    EXPECT_EQ(r.summary, c.summary) << c.user;
    EXPECT_EQ(r.session_id.substr(0, c.session.size()), c.session) << c.user;
    ASSERT_EQ(r.challenges.size(), c.mechanisms == 0 ? 0u : 1u) << c.user;
    if (c.mechanisms > 0) {
      const ChallengeMechanism& m = r.challenges[0].Mechanisms.at(0);
      if (c.session == "session-") {
        EXPECT_EQ(r.tenant_id, "TENANT1") << c.user;
        EXPECT_EQ(m.Name, "UP") << c.user;
        EXPECT_EQ(m.MechanismId, "mech-0-0") << c.user;
      } else {
        EXPECT_EQ(r.tenant_id, "Local") << c.user;
        EXPECT_EQ(m.MechanismId, "SimplePassword") << c.user;
      }
    }
    EXPECT_EQ(CloudReceived(f_, "/quendry/query"), c.cloud_lookup) << c.user;
    EXPECT_EQ(CloudReceived(f_, "/serveragent/GetUserByName"),
              c.cloud_lookup && std::string(c.user) != "alice@example.com" &&
                  std::string(c.user) != "bob@example.com")
        << c.user;
  }
  // The refusal is audited; nothing else is.
  auto events = f_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event_id, 4u);
  ASSERT_EQ(events[0].strings.size(), 1u);
  EXPECT_EQ(events[0].strings[0],
            std::string("User bob@example.com is not authorized to log on. Reason: ") +
                kNoAgentAuthPermission);
}

TEST_F(HandlerTest, OnDemandChallengeBody) {
  ASSERT_EQ(Replies(f_.Serve(EncodeInitAuthRequest("alice@example.com"))).size(), 1u);
  Json want = {{"User", "alice@example.com"},
               {"PolicyModifier", "__marvalen_ostrel"},
               {"ScopesRequest", {"vesk", "mobile"}},
               {"AssociatedEntityName", "machine@tenant"},
               {"AssociatedEntityUuid", "client-uuid-1"},
               {"AssociatedEntityType", "Server Login"},
               {"Hostname", "winsim-pc.example.test"},
               {"OS", "Windows"},
               {"device_type", "Windows Client"},
               {"profile_type", "onprem"},
               {"MfaReason", "Server Login"}};
  EXPECT_EQ(LastBody(f_, "/security/ondemandchallenge"), want);
}

TEST(CreatePayloadTest, EmptyWithoutAMachineAccountOfTheExpectedForm) {
  winsim::testing::TempMachine machine{[] {
    winsim::InitOptions o;
    o.server = true;
    return o;
  }()};
  logging::testing::LogCapture log("payload.log");
  EXPECT_TRUE(CreatePayload().empty());
  EXPECT_NE(log.Read().find("Failed to get information about machine: "), std::string::npos);
  ASSERT_TRUE(settings::SetSetting("OauthClientID", false, std::string("machine@tenant")).ok());
  EXPECT_TRUE(CreatePayload().empty());
  EXPECT_NE(log.Read().find("The machine account is not in expected host$@suffix format: "
                            "machine@tenant"),
            std::string::npos);
  // The first "$@" splits; optional values stay out when they are not stored.
  ASSERT_TRUE(settings::SetSetting("OauthClientID", false, std::string("h$@a$@b")).ok());
  rest::TextMap payload = CreatePayload();
  EXPECT_EQ(payload.at("AssociatedEntityName"), "h@a$@b");
  EXPECT_EQ(payload.at("device_type"), "Windows Server");
  EXPECT_EQ(payload.count("AssociatedEntityUuid"), 0u);
  EXPECT_EQ(payload.count("Hostname"), 0u);
  EXPECT_EQ(payload.size(), 6u);
}

TEST_F(HandlerTest, ACloudFailureClosesTheConnection) {
  cloudsim::Fault down;
  down.reply = cloudsim::Reply{500, "{}", "application/json", {}};
  struct Case {
    const char* path;
    const char* user;
  } cases[] = {
      {"/quendry/query", "alice@example.com"},
      {"/serveragent/verifyusercanlogin", "alice@example.com"},
      {"/security/ondemandchallenge", "alice@example.com"},
      {"/serveragent/GetUserByName", "carol@example.com"},
  };
  for (const Case& c : cases) {
    f_.cloud.server->SetFault(c.path, down);
    EXPECT_EQ(f_.Serve(EncodeInitAuthRequest(c.user) + EncodeInitAuthRequest(".\\admin")), "")
        << c.path;
    f_.cloud.server->ClearFaults();
  }
}

// Starts `user`'s challenge on one connection; its session id.
std::string StartSession(LogonFixture& f, const std::string& user) {
  auto replies = Replies(f.Serve(EncodeInitAuthRequest(user)));
  EXPECT_EQ(replies.size(), 1u) << user;
  return replies.empty() ? "" : replies[0].session_id;
}

TEST_F(HandlerTest, ChallengeResponseRoads) {
  CloudUser two = PasswordUser("erin@example.com", "Erin", "first");
  two.challenges.push_back({cloudsim::MfaMechanism{"SMS", "Text", "Code:", "Text", "4711"}});
  f_.AddCloudUser(two);

  // The password-only answer echoes the session line as user and the answer as password.
  auto echo = Replies(f_.Serve(Answer("carol@example.com", "SimplePassword", "pw-7")));
  ASSERT_EQ(echo.size(), 1u);
  EXPECT_TRUE(echo[0].login());
  EXPECT_EQ(echo[0].display_name, "");
  EXPECT_EQ(echo[0].user, "carol@example.com");
  EXPECT_EQ(echo[0].password, "pw-7");
  EXPECT_FALSE(CloudReceived(f_, "/security/advanceauthentication"));

  // A wrong answer: the cloud's failure text, and the connection goes on.
  std::string session = StartSession(f_, "erin@example.com");
  auto wrong = Replies(
      f_.Serve(Answer(session, "mech-0-0", "nope") + EncodeInitAuthRequest("carol@example.com")));
  ASSERT_EQ(wrong.size(), 2u);
  EXPECT_FALSE(wrong[0].success);
  EXPECT_EQ(wrong[0].message, "Authentication (login or challenge) has failed.");

  // A right one: the next challenge.
  session = StartSession(f_, "erin@example.com");
  auto next = Replies(f_.Serve(Answer(session, "mech-0-0", "first")));
  ASSERT_EQ(next.size(), 1u);
  EXPECT_TRUE(next[0].success);
  EXPECT_EQ(next[0].summary, "StartNextChallenge");
  EXPECT_EQ(LastBody(f_, "/security/advanceauthentication"), (Json{{"SessionId", session},
                                                                   {"MechanismId", "mech-0-0"},
                                                                   {"Action", "Answer"},
                                                                   {"Answer", "first"}}));

  // An action code without a name reaches the cloud as an empty action.
  session = StartSession(f_, "erin@example.com");
  auto unnamed = Replies(f_.Serve(Answer(session, "mech-0-0", "", 4)));
  ASSERT_EQ(unnamed.size(), 1u);
  EXPECT_FALSE(unnamed[0].success);
  EXPECT_EQ(LastBody(f_, "/security/advanceauthentication"),
            (Json{{"SessionId", session}, {"MechanismId", "mech-0-0"}, {"Action", ""}}));

  // "NoncommitalSuccess" and a failed call end the connection without a reply.
  struct Closing {
    const char* what;
    cloudsim::Reply reply;
  } closing[] = {
      {"noncommital",
       {200,
        R"({"success":true,"Result":{"Summary":"NoncommitalSuccess","ClientMessage":"mail"}})",
        "application/json",
        {}}},
      {"cloud 500", {500, "{}", "application/json", {}}},
  };
  for (const Closing& c : closing) {
    cloudsim::Fault fault;
    fault.reply = c.reply;  // every time: the client repeats a call after a 500 once
    f_.cloud.server->SetFault("/security/advanceauthentication", fault);
    EXPECT_EQ(
        f_.Serve(Answer(session, "mech-0-0", "x", 3) + EncodeInitAuthRequest("carol@example.com")),
        "")
        << c.what;
    f_.cloud.server->ClearFaults();
  }
  EXPECT_TRUE(f_.Events().empty());
}

TEST_F(HandlerTest, ACloudUserLogsOnThroughALocalAccount) {
  std::string session = StartSession(f_, "alice@example.com");
  auto replies = Replies(f_.Serve(Answer(session, "mech-0-0", "canary-answer-31")));
  ASSERT_EQ(replies.size(), 1u);
  const Reply& r = replies[0];
  ASSERT_TRUE(r.login()) << r.message;
  EXPECT_EQ(r.display_name, "Alice Liddell");
  EXPECT_EQ(r.user, "alice");
  EXPECT_EQ(r.password.size(), 32u);
  auto account = winsim::accounts::FindUser("alice");
  ASSERT_TRUE(account.ok());
  EXPECT_EQ(account->full_name, "Alice Liddell");
  EXPECT_TRUE(winsim::accounts::CheckPassword("alice", r.password).value_or(false));
  // The refresh got the client of the user's token.
  ASSERT_EQ(refreshes_.size(), 1u);
  EXPECT_EQ(refreshes_[0], std::make_pair(true, std::string("alice@example.com")));
  auto events = f_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event_id, 3u);
  EXPECT_EQ(events[0].strings.at(0), "User alice@example.com successfully logged on.");
}

std::string Trade(const std::string& user, const std::string& password) {
  return EncodeMagicPasswordTradeRequest(user, password);
}

TEST_F(HandlerTest, OneTimeCodeTrades) {
  const std::string marker = kMagicPasswordMarker;
  const std::string next = EncodeInitAuthRequest("carol@example.com");  // answered if open
  f_.mfa.AddOneTimeCode("code-1", "alice@example.com", "Alice Liddell");
  f_.mfa.AddOneTimeCode("code-bob", "bob@example.com", "Bob");
  f_.mfa.AddOneTimeCode("code-zed", "zed@example.com", "Zed");
  f_.mfa.AddOneTimeCode("code-dora", "dora@example.com", "Dora");
  struct Case {
    const char* what;
    std::string user, password;
    size_t replies;  // 2: the connection stayed open for `next`
    bool login;
    std::string text;  // the failure text, or the account logged on with
  } cases[] = {
      {"no marker", "alice@example.com", "code-1", 2, false, kInvalidOtpHandshake},
      {"typed user refused", "bob@example.com", "code-bob" + marker, 2, false,
       kNoAgentAuthPermission},
      {"typed user unknown", "carol@example.com", "code-1" + marker, 1, false, kInvalidOtp},
      {"typed user explicitly local", ".\\admin", "code-1" + marker, 1, false, kInvalidOtp},
      {"no such code", "alice@example.com", "code-9" + marker, 1, false, kInvalidOtp},
      {"code for a refused user", "alice@example.com", "code-bob" + marker, 2, false,
       kNoAgentAuthPermission},
      {"code for an unknown user", "alice@example.com", "code-zed" + marker, 1, false, kInvalidOtp},
      {"code for another permitted user", "alice@example.com", "code-dora" + marker, 2, true,
       "dora"},
      {"markers removed", "alice@example.com", "co" + marker + "de-1" + marker, 2, true, "alice"},
  };
  for (const Case& c : cases) {
    auto replies = Replies(f_.Serve(Trade(c.user, c.password) + next));
    ASSERT_EQ(replies.size(), c.replies) << c.what;
    EXPECT_EQ(replies[0].login(), c.login) << c.what;
    EXPECT_EQ(c.login ? replies[0].user : replies[0].message, c.text) << c.what;
    if (c.login) {
      EXPECT_EQ(replies[0].password.size(), 32u) << c.what;
    }
  }
  EXPECT_FALSE(winsim::accounts::FindUser("bob").ok());
  EXPECT_FALSE(winsim::accounts::FindUser("zed").ok());
  // Refusals of either user are audited for that user; each logon too.
  std::vector<std::string> events;
  for (const auto& e : f_.Events()) events.push_back(e.strings.at(0).substr(0, 20));
  EXPECT_EQ(events, (std::vector<std::string>{"User bob@example.com", "User bob@example.com",
                                              "User dora@example.co", "User alice@example.c"}));
  // A lookup or permission call that fails closes the connection without a reply, for the
  // typed user and for the code's owner.
  cloudsim::Fault down;
  down.reply = cloudsim::Reply{500, "{}", "application/json", {}};
  for (const char* path : {"/quendry/query", "/serveragent/verifyusercanlogin"}) {
    f_.cloud.server->SetFault(path, down);
    EXPECT_EQ(f_.Serve(Trade("alice@example.com", "code-x" + marker) + next), "") << path;
    f_.cloud.server->ClearFaults();
  }
  // The typed user passes; the lookup of the code's owner fails.
  f_.mfa.AddOneTimeCode("code-dora-2", "dora@example.com", "Dora");
  f_.cloud.server->SetFault("/serveragent/GetUserByName", down);
  EXPECT_EQ(f_.Serve(Trade("alice@example.com", "code-dora-2" + marker) + next), "");
  f_.cloud.server->ClearFaults();
}

TEST_F(HandlerTest, AUserTokenThatGivesNoClientIsAnswered) {
  std::string session = StartSession(f_, "alice@example.com");
  auto clients = f_.Clients();
  ASSERT_TRUE(clients.ok());
  // From now on no new client can be made: pinning fails against this cloud.
  ASSERT_TRUE(settings::SetSetting("EnableCertPinning", false, true).ok());
  f_.cloud.tenant->SetPinMode(cloudsim::PinMode::kWrongSigner);
  auto replies = Replies(f_.Serve(
      Answer(session, "mech-0-0", "canary-answer-31") + EncodeInitAuthRequest("carol@example.com"),
      *clients));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_FALSE(replies[0].success);
  EXPECT_EQ(replies[0].message, kAuthenticationFailed);
  EXPECT_FALSE(winsim::accounts::FindUser("alice").ok());
}

TEST_F(HandlerTest, AFailedAccountSetupIsRepliedAndAudited) {
  // A cloud name without a domain whose account exists and belongs to nobody: no other name.
  f_.AddCloudUser(PasswordUser("carol", "Carol", "pw"));
  ASSERT_TRUE(osapi::UserAdd("carol", "", "Carol-Pw-1!").ok());
  const std::string text =
      "User carol already exists and is not owned by the agent. Please contact administrator";
  std::string session = StartSession(f_, "carol");
  auto replies = Replies(
      f_.Serve(Answer(session, "mech-0-0", "pw") + EncodeInitAuthRequest("carol@example.com")));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_FALSE(replies[0].success);
  EXPECT_EQ(replies[0].message, text);
  // The same through a trade.
  f_.mfa.AddOneTimeCode("code-c", "carol", "Carol");
  auto traded = Replies(f_.Serve(Trade("carol", std::string("code-c") + kMagicPasswordMarker)));
  ASSERT_EQ(traded.size(), 1u);
  EXPECT_EQ(traded[0].message, text);
  auto events = f_.Events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.event_id, 4u);
    EXPECT_EQ(e.strings.at(0), "User carol is not authorized to log on. Reason: " + text);
  }
}

TEST_F(HandlerTest, SecretsReachNoLog) {
  std::string session = StartSession(f_, "alice@example.com");
  auto login = Replies(f_.Serve(Answer(session, "mech-0-0", "canary-answer-31")));
  ASSERT_EQ(login.size(), 1u);
  ASSERT_TRUE(login[0].login());
  f_.mfa.AddOneTimeCode("canary-otc-77", "alice@example.com", "Alice Liddell");
  auto traded = Replies(
      f_.Serve(Trade("alice@example.com", std::string("canary-otc-77") + kMagicPasswordMarker)));
  ASSERT_EQ(traded.size(), 1u);
  ASSERT_TRUE(traded[0].login());
  testing::SetOfflinePassword("frank", "canary-offline-pw-5");
  auto challenge = Replies(f_.Serve(EncodeInitAuthRequest("frank"), LogonFixture::Offline()));
  ASSERT_EQ(challenge.size(), 1u);
  auto offline = Replies(
      f_.Serve(Answer(challenge[0].session_id, "OfflinePassword", "canary-wrong-9") +
                   Answer(challenge[0].session_id, "OfflinePassword", "canary-offline-pw-5"),
               LogonFixture::Offline()));
  ASSERT_EQ(offline.size(), 2u);
  ASSERT_TRUE(offline[1].login());

  std::string log = f_.Log();
  ASSERT_NE(log.find("Login success - user alice@example.com auth complete"), std::string::npos);
  std::string events;
  for (const auto& e : f_.Events()) events += e.strings.at(0) + "\n";
  for (const std::string& secret :
       {std::string("canary-answer-31"), std::string("canary-otc-77"),
        std::string("canary-offline-pw-5"), std::string("canary-wrong-9"),
        std::string(cloudsim::testing::kClientSecret), login[0].password, traded[0].password,
        offline[1].password}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(events.find(secret), std::string::npos) << secret;
  }
  // Neither the user's token nor the computer's own reaches the log.
  std::vector<std::string> tokens = f_.mfa.UserTokens();
  for (const std::string& t : f_.cloud.tenant->IssuedTokens()) tokens.push_back(t);
  ASSERT_FALSE(f_.mfa.UserTokens().empty());
  for (const std::string& token : tokens) {
    EXPECT_EQ(log.find(token), std::string::npos) << token;
  }
}

winsim::InitOptions Joined(const std::string& computer = "WINSIM-PC") {
  winsim::InitOptions o;
  o.computer = computer;
  o.domain_netbios = "CORP";
  o.domain_fqdn = "corp.example";
  return o;
}

TEST(DirectoryHandlerTest, ADirectoryUserLogsOnWithTheirOwnPassword) {
  LogonFixture f(Joined());
  ASSERT_TRUE(winsim::accounts::CreateDomainUser("bob").ok());
  CloudUser bob = PasswordUser("bob@corp.example", "Bob Builder", "pw");
  f.AddCloudUser(bob);
  f.mfa.AddOneTimeCode("code-b", "bob@corp.example", "Bob Builder");
  auto challenge = Replies(f.Serve(EncodeInitAuthRequest("bob@corp.example")));
  ASSERT_EQ(challenge.size(), 1u);
  EXPECT_EQ(challenge[0].tenant_id, "TENANT1");
  // A directory user is not looked up: the on-demand challenge comes at once.
  EXPECT_FALSE(CloudReceived(f, "/quendry/query"));
  EXPECT_EQ(LastBody(f, "/security/ondemandchallenge").value("User", ""), "bob@corp.example");
  auto done = Replies(f.Serve(Answer(challenge[0].session_id, "mech-0-0", "pw")));
  ASSERT_EQ(done.size(), 1u);
  ASSERT_TRUE(done[0].login());
  EXPECT_EQ(done[0].display_name, "Bob Builder");
  EXPECT_EQ(done[0].user, "bob@corp.example");
  EXPECT_EQ(done[0].password, "");
  // The same for a trade typed as the directory name.
  auto traded = Replies(f.Serve(Trade("CORP\\bob", std::string("code-b") + kMagicPasswordMarker)));
  ASSERT_EQ(traded.size(), 1u);
  ASSERT_TRUE(traded[0].login()) << traded[0].message;
  EXPECT_EQ(traded[0].password, "");
  EXPECT_FALSE(winsim::accounts::FindUser("bob").ok());
  EXPECT_TRUE(f.Events().empty());
  EXPECT_NE(f.Log().find("AD user login bob@corp.example"), std::string::npos);
}

// On a host whose DNS name is longer than a NetBIOS name, local accounts carry the NetBIOS
// name: they must not count as directory users.
TEST(DirectoryHandlerTest, LocalAccountsOfALongHostNameAreLocal) {
  LogonFixture f(Joined("workstation-build-017"));
  f.AddCloudUser(PasswordUser("alice", "Alice", "pw"));
  std::string first_password;
  for (int logon = 0; logon < 2; ++logon) {
    std::string session = StartSession(f, "alice");
    auto done = Replies(f.Serve(Answer(session, "mech-0-0", "pw")));
    ASSERT_EQ(done.size(), 1u);
    ASSERT_TRUE(done[0].login()) << done[0].message;
    EXPECT_EQ(done[0].user, "alice");
    ASSERT_EQ(done[0].password.size(), 32u) << logon;
    EXPECT_NE(done[0].password, first_password);
    first_password = done[0].password;
    EXPECT_TRUE(winsim::accounts::CheckPassword("alice", done[0].password).value_or(false));
  }
  EXPECT_NE(f.Log().find("User alice is a local user on workstation-build-017"), std::string::npos);
  // Its NetBIOS form is an explicit local name, never looked up in the cloud.
  f.cloud.server->ClearLog();
  auto local = Replies(f.Serve(EncodeInitAuthRequest("WORKSTATION-BUI\\alice")));
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0].tenant_id, "Local");
  EXPECT_FALSE(CloudReceived(f, "/quendry/query"));
}

}  // namespace
}  // namespace agent
