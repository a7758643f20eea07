// Logons through the tile as Windows makes them: `winsim logonui` (a process of its own, with
// the module loaded from its file) runs a script against the scripted logon service, and the
// stand-in's LSA decides. Each test's script says what the user does and sees.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "credprovider/testing/fake_service.h"
#include "credprovider/testing/replies.h"
#include "settings/store.h"
#include "winsim/accounts/accounts.h"
#include "winsim/eventlog/eventlog.h"
#include "winsim/testing/running_program.h"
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
using winsim::testing::ProgramResult;
using Lines = std::vector<std::string>;

const std::string kPipe = "\\\\.\\pipe\\ostrel";
const std::string kClsid = "{9AF332A3-53CB-4400-A116-86F69585988C}";
const std::string kGeneric =
    "\"Authentication (login or challenge) has failed.  Please try again or contact your system "
    "administrator.\"";
const Mech kPassword{"Password", "Password", "Enter Password", "Text", "SimplePassword"};
const Mech kOtp{"OTP", "One-time code", "Enter the code", "Text", "m-otp"};
const Mech kPush{"PUSH", "Push", "Approve on the phone", "StartOob", "m-push"};
const Mech kCall{"CALL", "Phone call", "Answer the call, or type the code", "StartTextOob",
                 "m-call"};
const Mech kUp{"UP", "Password", "Enter password", "Text", "m-up"};
const Mech kReset{"RESET", "Reset", "New password", "Text", "m-reset"};

std::string Reply(const std::string& bytes) { return "reply " + Hex(bytes); }
std::string Pending() { return Reply(ChallengeReply("OobPending", "s1", {})); }

winsim::InitOptions Workstation() {
  winsim::InitOptions o;
  o.computer = "DEMO-PC";
  return o;
}

winsim::InitOptions Joined() {
  winsim::InitOptions o = Workstation();
  o.domain_netbios = "CORP";
  o.domain_fqdn = "corp.example";
  return o;
}

const std::string kBin = std::string(OSTREL_BINARY_DIR) + "/bin/";

// A machine with the module registered, its accounts and `winsim logonui` to run scripts.
class Machine {
 public:
  explicit Machine(const winsim::InitOptions& options = Workstation()) : machine_(options) {
    EXPECT_EQ(Winsim({"logonui", "register", LUMBRICON_MODULE, kClsid, "--provider", "lumbricon",
                      "--filter", "lumbricon"})
                  .status,
              0);
    // Windows' own password provider, which the filter hides.
    Winsim({"reg", "add",
            "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential "
            "Providers\\{60B78E88-EAD8-445C-9CFD-0B87F74EA6CD}",
            "/ve", "/t", "REG_SZ", "/d", "PasswordProvider", "/f"});
    Boot("5m");
  }

  ProgramResult Winsim(const Lines& args) {
    return winsim::testing::RunProgram(WINSIM_TOOL, "winsim", args);
  }
  void Boot(const std::string& ago) { ASSERT_EQ(Winsim({"boot", "--ago", ago}).status, 0); }

  void User(const std::string& name, const std::string& password, bool admin = false) {
    winsim::accounts::NewUser u;
    u.name = name;
    auto user = winsim::accounts::CreateUser(u);
    ASSERT_TRUE(user.ok()) << user.error().text();
    ASSERT_TRUE(winsim::accounts::AddMember("Users", user->sid).ok());
    if (admin) {
      ASSERT_TRUE(winsim::accounts::AddMember("Administrators", user->sid).ok());
    }
    ASSERT_TRUE(winsim::accounts::SetPassword(name, password).ok());
  }

  // Runs the script; its exit status, and what it wrote.
  ProgramResult Logonui(const Lines& script, const Lines& args = {}) {
    std::string path = (machine_.root() / "script.txt").string();
    std::ofstream out(path, std::ios::trunc);
    for (const auto& line : script) out << line << "\n";
    out.close();
    Lines all = {"logonui"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(path);
    return Winsim(all);
  }

  winsim::testing::TempMachine machine_;
};

#define EXPECT_SCRIPT(result) \
  EXPECT_EQ((result).status, 0) << "stdout:\n" << (result).out << "stderr:\n" << (result).err

TEST(Logon, PasswordOnly) {
  Machine m;
  m.User("bob", "bob-pw");
  FakeService service(kPipe, {Reply(ChallengeReply("NewPackage", ".\\bob", {{kPassword}})),
                              Reply(LoginReply(".\\bob", "bob-pw"))});
  ASSERT_TRUE(service.ready());
  auto r = m.Logonui({
      "start logon",
      "expect provider {60B78E88-EAD8-445C-9CFD-0B87F74EA6CD} hidden",
      "expect provider " + kClsid + " allowed",
      "expect field 0 shown",
      "expect field 3 shown \"\"",
      "type 3 .\\bob",
      "submit",
      "wait field 10 shown",
      // One text mechanism: its prompt and the answer, no choice.
      "expect field 8 shown \"Enter Password\"",
      "expect field 7 hidden",
      "type 10 bob-pw",
      "submit",
      "wait user bob",
      "expect result STATUS_SUCCESS",
      "expect status none",
  });
  EXPECT_SCRIPT(r);
  auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], "0100" + Hex(".\\bob\n"));
  EXPECT_EQ(requests[1], "020000" + Hex(".\\bob\nSimplePassword\nbob-pw\n"));
  // Windows records who logged on last.
  auto last =
      m.Winsim({"reg", "query",
                "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Authentication\\LogonUI", "/v",
                "LastLoggedOnSAMUser"});
  EXPECT_NE(last.out.find("DEMO-PC\\bob"), std::string::npos) << last.out;
}

// Each mechanism as the user meets it; `sent` lists the conversation's requests after InitAuth
// (action and texts, in hex), in order; a poll's count depends on timing, so polls are dropped.
struct MechanismCase {
  const char* name;  // the test's name
  Lines service;
  Lines script;
  Lines sent;
  size_t polls;
};

std::vector<MechanismCase> MechanismCases() {
  return {
      {"Text",
       {Reply(ChallengeReply("NewPackage", "s1", {{kOtp, kPush}})),
        Reply(LoginReply("DEMO-PC\\bob", "bob-pw"))},
       {"wait field 7 shown \"One-time code | Push\"", "pick 0", "wait field 10 shown",
        "expect field 8 shown \"Enter the code\"", "type 10 424242", "submit"},
       {"00" + Hex("s1\nm-otp\n424242\n")},
       0},
      {"StartOobWithPolls",
       {Reply(ChallengeReply("NewPackage", "s1", {{kOtp, kPush}})), Pending(), Pending(),
        Reply(LoginReply("DEMO-PC\\bob", "bob-pw"))},
       {"wait field 7 shown", "pick 1", "expect field 10 hidden", "submit"},
       {"01" + Hex("s1\nm-push\n\n")},
       2},
      {"StartTextOobWaitedFor",
       {Reply(ChallengeReply("NewPackage", "s1", {{kCall, kPush}})), Pending(),
        Reply(LoginReply("DEMO-PC\\bob", "bob-pw"))},
       {"wait field 7 shown", "pick 0", "submit", "expect field 10 shown \"\"",
        "expect field 9 shown \"Connecting to the authentication service...\"",
        "expect field 8 shown \"Answer the call, or type the code\""},
       {"01" + Hex("s1\nm-call\n\n")},
       1},
      // The worker reads the answer field when it builds its request, so the first request
      // may already hold the code typed after the submission: either form is right.
      {"StartTextOobCodeTypedWhileWaiting",
       {Reply(ChallengeReply("NewPackage", "s1", {{kCall, kPush}})), Pending(), Pending(),
        Reply(LoginReply("DEMO-PC\\bob", "bob-pw"))},
       {"wait field 7 shown", "pick 0", "submit", "expect field 10 shown \"\"", "type 10 777",
        "submit"},
       {},
       SIZE_MAX},
      {"NewPackageThenNextChallenge",
       {Reply(ChallengeReply("NewPackage", "s1", {{kUp}})),
        Reply(ChallengeReply("NewPackage", "s2", {{kOtp}, {kPush}})),
        Reply(ChallengeReply("StartNextChallenge", "s3", {})),
        Reply(LoginReply("DEMO-PC\\bob", "bob-pw"))},
       {"wait field 8 shown \"Enter password\"", "expect field 7 hidden", "type 10 bob-pw",
        "submit", "wait field 8 shown \"Enter the code\"", "type 10 123", "submit",
        "wait field 7 shown \"Push\"", "submit"},
       // The conversation keeps the session id InitAuth gave.
       {"00" + Hex("s1\nm-up\nbob-pw\n"), "00" + Hex("s1\nm-otp\n123\n"),
        "01" + Hex("s1\nm-push\n\n")},
       0},
  };
}

void PrintTo(const MechanismCase& c, std::ostream* os) { *os << c.name; }

class Mechanisms : public ::testing::TestWithParam<MechanismCase> {};

INSTANTIATE_TEST_SUITE_P(Logon, Mechanisms, ::testing::ValuesIn(MechanismCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Mechanisms, AndPolls) {
  const MechanismCase& c = GetParam();
  Machine m;
  m.User("bob", "bob-pw");
  FakeService service(kPipe, c.service);
  ASSERT_TRUE(service.ready());
  Lines script = {"start logon", "type 3 bob", "submit"};
  script.insert(script.end(), c.script.begin(), c.script.end());
  script.insert(script.end(), {"wait user bob", "expect result STATUS_SUCCESS"});
  auto r = m.Logonui(script);
  EXPECT_SCRIPT(r);
  auto requests = service.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0], "0100" + Hex("bob\n"));
  Lines sent;
  size_t polls = 0;
  for (size_t i = 1; i < requests.size(); ++i) {
    ASSERT_EQ(requests[i].substr(0, 4), "0200");
    if (requests[i].substr(4, 2) == "02") {
      ++polls;
    } else {
      sent.push_back(requests[i].substr(4));
    }
  }
  if (c.polls != SIZE_MAX) {
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(polls, c.polls);
  } else {
    const std::string start = "01" + Hex("s1\nm-call\n\n"), code = "00" + Hex("s1\nm-call\n777\n");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), code);
    for (const auto& one : sent) EXPECT_TRUE(one == start || one == code) << one;
  }
}

TEST(Logon, FailuresShowTheirTexts) {
  struct Case {
    const char* name;
    Lines service;
    std::string text;
  } cases[] = {
      {"the service refuses",
       {Reply(FailureReply("You do not have permission to sign into this system (AgentAuth)"))},
       "\"You do not have permission to sign into this system (AgentAuth)\""},
      {"no challenge", {Reply(ChallengeReply("NewPackage", "s1", {}))}, kGeneric},
      {"a password reset",
       {Reply(ChallengeReply("NewPackage", "s1", {{kOtp}})),
        Reply(ChallengeReply("NewPackage", "s1", {{kReset}}))},
       "\"Your password has expired. Please contact administrator.\""},
      {"the connection closes", {"close"}, "\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    FakeService service(kPipe, c.service);
    ASSERT_TRUE(service.ready());
    Lines script = {"start logon", "type 3 bob", "submit"};
    if (c.service.size() == 2) {
      script.insert(script.end(), {"wait field 10 shown", "type 10 1", "submit"});
    }
    script.insert(script.end(),
                  {"wait result", "expect status error " + c.text, "expect field 3 shown"});
    auto r = m.Logonui(script);
    EXPECT_SCRIPT(r);
  }
}

// The out-of-band wait shows "Start over"; it stops the polls and returns to the user entry.
TEST(Logon, StartOverWhilePolling) {
  Machine m;
  Lines steps = {Reply(ChallengeReply("NewPackage", "s1", {{kCall}}))};
  for (int i = 0; i < 10; ++i) steps.push_back(Pending());
  FakeService service(kPipe, steps);
  ASSERT_TRUE(service.ready());
  auto r = m.Logonui({
      "start logon",
      "type 3 bob",
      "submit",
      "wait field 7 shown",
      "submit",
      "expect field 9 shown \"Connecting to the authentication service...\"",
      "expect field 14 shown",
      "click 14",
      "expect field 3 shown \"\"",
      "expect field 9 hidden",
      "expect field 14 shown",
      "expect status none",
  });
  EXPECT_SCRIPT(r);
}

// The one-time-code trade, with the credentials given before or after Advise: a successful
// trade logs on at once; a failed one shows the service's text.
TEST(Logon, OneTimeCodeTrade) {
  for (bool after_advise : {false, true}) {
    SCOPED_TRACE(after_advise ? "after Advise" : "before Advise");
    {
      Machine m;
      m.User("alice1", "Pw-1");
      FakeService service(kPipe, {Reply(LoginReply("DEMO-PC\\alice1", "Pw-1"))});
      ASSERT_TRUE(service.ready());
      std::string given = "stored alice@example.com 123456:_KNYUX:EBWX_:";
      if (after_advise) given += " --after-advise";
      auto r =
          m.Logonui({given, "start logon", "wait user alice1", "expect result STATUS_SUCCESS"});
      EXPECT_SCRIPT(r);
      EXPECT_EQ(service.Requests().at(0),
                "0300" + Hex("alice@example.com\n123456:_KNYUX:EBWX_:\n"));
    }
    Machine m;
    FakeService service(kPipe, {Reply(FailureReply("Invalid OTP"))});
    ASSERT_TRUE(service.ready());
    std::string given = "stored alice@example.com 123456:_KNYUX:EBWX_:";
    if (after_advise) given += " --after-advise";
    // The failed trade is reported at the tile's first selection.
    auto r = m.Logonui(
        {given, "start logon", "wait status error \"Invalid OTP\"", "expect field 3 shown"});
    EXPECT_SCRIPT(r);
  }
}

TEST(Logon, RemoteAndStoredCredentials) {
  // A local account's remote credentials log on at once; the filter hands them to the tile.
  {
    Machine m;
    m.User("bob", "bob-pw");
    auto r = m.Logonui({"remote bob bob-pw --domain demo-pc --protected", "start logon",
                        "wait user bob", "expect result STATUS_SUCCESS"});
    EXPECT_SCRIPT(r);
  }
  // Another class's stored credentials are not the tile's.
  {
    Machine m;
    m.User("bob", "bob-pw");
    auto r =
        m.Logonui({"stored bob bob-pw --domain DEMO-PC --from "
                   "{6F45DC1E-5384-457A-BC13-2CD81B0D28ED}",
                   "start logon", "expect field 3 shown \"\"", "expect user nobody"});
    EXPECT_SCRIPT(r);
  }
  // A directory user's remote credentials: the service is asked; a single "UP" challenge
  // needs nothing more than the password that came with them.
  Machine m(Joined());
  ASSERT_TRUE(winsim::accounts::CreateDomainUser("dave").ok());
  ASSERT_TRUE(winsim::accounts::SetDomainPassword("CORP\\dave", "dave-pw").ok());
  FakeService service(kPipe, {Reply(ChallengeReply("NewPackage", "s1", {{kUp}})),
                              Reply(LoginReply("dave@CORP", ""))});
  ASSERT_TRUE(service.ready());
  auto r = m.Logonui({"remote dave dave-pw --domain CORP --protected", "start logon",
                      "wait user dave", "expect result STATUS_SUCCESS"});
  EXPECT_SCRIPT(r);
  ASSERT_EQ(service.Requests().size(), 1u);
  EXPECT_EQ(service.Requests()[0], "0100" + Hex("dave@CORP\n"));
}

TEST(Logon, PrefilledNames) {
  struct Case {
    const char* name;
    Lines setup;  // winsim commands
    std::string field;
  } cases[] = {
      {"the last user, mapped",
       {"reg add HKLM\\Software\\Marvalen\\Agent /v user-ours-bob /t REG_SZ /d \"alice\"",
        "reg add HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Authentication\\LogonUI "
        "/v LastLoggedOnSAMUser /t REG_SZ /d .\\bob"},
       "\"alice\""},
      {"the last user while another session has one",
       {"reg add HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Authentication\\LogonUI "
        "/v LastLoggedOnSAMUser /t REG_SZ /d .\\bob",
        "session add 2", "session logon 2 DEMO-PC\\carol"},
       "\"\""},
      {"the last user, not mapped",
       {"reg add HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Authentication\\LogonUI "
        "/v LastLoggedOnSAMUser /t REG_SZ /d .\\bob"},
       "\".\\\\bob\""},
      {"the last user, hidden by policy",
       {"reg add HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Authentication\\LogonUI "
        "/v LastLoggedOnSAMUser /t REG_SZ /d .\\bob",
        "reg add HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System "
        "/v dontdisplaylastusername /t REG_DWORD /d 1"},
       "\"\""},
      {"this session's user, mapped",
       {"reg add HKLM\\Software\\Marvalen\\Agent /v user-ours-bob /t REG_SZ /d \"alice\"",
        "session logon 1 DEMO-PC\\bob"},
       "\"alice\""},
      {"this session's user", {"session logon 1 DEMO-PC\\carol"}, "\"DEMO-PC\\\\carol\""},
      {"nobody", {}, "\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    for (const auto& command : c.setup) {
      Lines args;
      std::string word;
      bool quoted = false;
      for (char ch : command) {
        if (ch == '"') {
          quoted = !quoted;
          word.push_back(ch);
        } else if (ch == ' ' && !quoted) {
          if (!word.empty()) args.push_back(word);
          word.clear();
        } else {
          word.push_back(ch);
        }
      }
      if (!word.empty()) args.push_back(word);
      ASSERT_EQ(m.Winsim(args).status, 0) << command;
    }
    auto r = m.Logonui({"start logon", "expect field 3 shown " + c.field});
    EXPECT_SCRIPT(r);
  }
}

// A session's locked user is shown mapped to its cloud user and unlocks after the
// conversation.
TEST(Logon, UnlockOfAMappedSessionUser) {
  Machine m;
  m.User("alice1", "Pw-1");
  ASSERT_EQ(m.Winsim({"reg", "add", "HKLM\\Software\\Marvalen\\Agent", "/v", "user-ours-alice1",
                      "/t", "REG_SZ", "/d", "\"alice@example.com\""})
                .status,
            0);
  ASSERT_EQ(m.Winsim({"session", "logon", "1", "DEMO-PC\\alice1"}).status, 0);
  FakeService service(kPipe, {Reply(ChallengeReply("NewPackage", "s1", {{kOtp}})),
                              Reply(LoginReply("alice1", "Pw-1"))});
  ASSERT_TRUE(service.ready());
  auto r = m.Logonui({
      "start unlock",
      "expect field 3 hidden",
      "expect field 1 shown \"alice@example.com\"",
      "submit",
      "wait field 10 shown",
      "type 10 424242",
      "submit",
      "wait result",
      "expect result STATUS_SUCCESS",
      "expect user alice1",
  });
  EXPECT_SCRIPT(r);
  EXPECT_EQ(service.Requests().at(0), "0100" + Hex("alice@example.com\n"));
}

// Only the session's own user unlocks it.
TEST(Logon, AnotherUserDoesNotUnlockTheSession) {
  Machine m;
  m.User("alice1", "Pw-1");
  m.User("bob", "bob-pw");
  ASSERT_EQ(m.Winsim({"session", "logon", "1", "DEMO-PC\\alice1"}).status, 0);
  FakeService other(kPipe, {Reply(ChallengeReply("NewPackage", "s1", {{kOtp}})),
                            Reply(LoginReply("bob", "bob-pw"))});
  ASSERT_TRUE(other.ready());
  auto r = m.Logonui({"start unlock", "submit", "wait field 10 shown", "type 10 1", "submit",
                      "wait result", "expect result STATUS_ACCESS_DENIED", "expect user alice1"});
  EXPECT_SCRIPT(r);
}

TEST(Logon, MustChangeThenChangeThenLogOnWithTheNewPassword) {
  Machine m;
  m.User("bob", "old-pw");
  ASSERT_EQ(m.Winsim({"user", "set", "bob", "--must-change"}).status, 0);
  FakeService service(kPipe, {Reply(ChallengeReply("NewPackage", ".\\bob", {{kPassword}})),
                              Reply(LoginReply(".\\bob", "old-pw")),
                              Reply(ChallengeReply("NewPackage", ".\\bob", {{kPassword}})),
                              Reply(LoginReply(".\\bob", "New-pw1"))});
  ASSERT_TRUE(service.ready());
  auto r = m.Logonui({
      "start logon",
      "type 3 .\\bob",
      "submit",
      "wait field 10 shown",
      "type 10 old-pw",
      "submit",
      "wait field 11 shown",
      "expect result STATUS_PASSWORD_MUST_CHANGE",
      "expect field 4 shown",
      "expect field 12 shown",
      "type 4 old-pw",
      "type 11 New-pw1",
      // A slip of Caps Lock in the confirmation is refused.
      "type 12 nEW-PW1",
      "submit",
      "expect status none \"Password does not match the confirm password.\"",
      "type 12 New-pw1",
      "submit",
      "expect result STATUS_SUCCESS",
      "expect user nobody",
      "expect field 3 shown",
      "type 3 .\\bob",
      "submit",
      "wait field 10 shown",
      "type 10 New-pw1",
      "submit",
      "wait user bob",
  });
  EXPECT_SCRIPT(r);
}

TEST(Logon, AnExpiredPasswordOnUnlockSaysHowToChangeIt) {
  Machine m;
  m.User("bob", "bob-pw");
  ASSERT_EQ(m.Winsim({"session", "logon", "1", "DEMO-PC\\bob"}).status, 0);
  ASSERT_EQ(m.Winsim({"user", "set", "bob", "--password-expired"}).status, 0);
  FakeService service(kPipe, {Reply(ChallengeReply("NewPackage", "DEMO-PC\\bob", {{kPassword}})),
                              Reply(LoginReply("DEMO-PC\\bob", "bob-pw"))});
  ASSERT_TRUE(service.ready());
  auto r = m.Logonui({
      "start unlock",
      "submit",
      "wait field 10 shown",
      "type 10 bob-pw",
      "submit",
      "wait result",
      "wait status none \"Your password has expired. To change the password, click OK, return "
      "to the lock screen, click Switch user, and then sign in.\"",
      "expect result STATUS_ACCOUNT_RESTRICTION STATUS_PASSWORD_EXPIRED",
      "expect field 11 hidden",
  });
  EXPECT_SCRIPT(r);
}

// Through the real service: `ostrel` running under the service control manager, its logon
// handler on the tile's pipe, and the cloud in the cloudsim program, whose user alice@example.com
// answers a one-time code and then approves a push.
class Online {
 public:
  Online() {
    std::ofstream(dir_.path() / "tenant.json") << R"({
      "ca_pem_out": ")" + (dir_.path() / "ca.pem").string() +
                                                      R"(",
      "apps": [{"app_id": "agent-app", "client_id": "demo-pc$@tenant", "client_secret": "sec"}],
      "mfa_users": [{"name": "alice@example.com", "display_name": "Alice Liddell",
                     "user_id": "u-alice",
                     "challenges": [[{"name": "OTP", "prompt_select": "One-time code",
                                      "prompt_chosen": "Enter the code", "answer_type": "Text",
                                      "answer": "424242"}],
                                    [{"name": "PF", "prompt_select": "Mobile push",
                                      "prompt_chosen": "Approve on your phone",
                                      "answer_type": "StartOob", "pending_polls": 1}]]}],
      "directory": {"users": [{"system_name": "alice@example.com", "internal_name": "u-alice",
                               "display_name": "Alice Liddell"}]},
      "agent": {"users": [{"name": "alice@example.com", "guid": "u-alice",
                           "systems": ["alice@example.com"],
                           "local_groups": {"res-1": ["Backup Operators"]}}]}
    })";
    auto cloud = winsim::testing::RunningProgram::Start(kBin + "cloudsim",
                                                        {(dir_.path() / "tenant.json").string()});
    if (!cloud) return;
    cloud_.emplace(std::move(*cloud));
    std::string url = cloud_->ReadLine(20s).value_or("");
    if (url.rfind("https://127.0.0.1:", 0) != 0) return;
    winsim::InitOptions options = Workstation();
    options.trust.push_back(dir_.path() / "ca.pem");
    machine_ = std::make_unique<Machine>(options);
    for (auto st : {settings::SetSetting("ServiceURI", false, url + "/"),
                    settings::SetSetting("OauthAppID", false, std::string("agent-app")),
                    settings::SetSetting("OauthClientID", false, std::string("demo-pc$@tenant")),
                    settings::SetSetting("OauthSecret", true, std::string("sec")),
                    settings::SetSetting("ResourceID", false, std::string("res-1"))}) {
      if (!st.ok()) return;
    }
    if (machine_->Winsim({"user", "group", "add", "Backup Operators"}).status != 0) return;
    // The service as Windows runs it: installed and started through the service control
    // manager, its logon pipe the tile's.
    if (Ostrel("install") != 0 || Ostrel("start") != 0) return;
    installed_ = true;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(machine_->machine_.root() / "pipe" / "ostrel")) {
      if (std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::sleep_for(10ms);
    }
    ready_ = true;
  }
  ~Online() {
    if (installed_) {
      EXPECT_EQ(Ostrel("stop"), 0);
      EXPECT_EQ(Ostrel("uninstall"), 0);
    }
    machine_.reset();
    cloud_.reset();
  }

  bool ready() const { return ready_; }
  Machine& machine() { return *machine_; }

 private:
  int Ostrel(const std::string& operation) {
    auto r = winsim::testing::RunProgram(kBin + "ostrel", "ostrel", {"-operation", operation});
    EXPECT_EQ(r.status, 0) << operation << ": " << r.out << r.err;
    return r.status;
  }

  winsim::testing::TempDir dir_;
  std::optional<winsim::testing::RunningProgram> cloud_;
  std::unique_ptr<Machine> machine_;
  bool installed_ = false;
  bool ready_ = false;
};

// The cloud user's conversation as the tile shows it: the code, then the push, approved after
// one poll.
const Lines kAliceAnswers = {
    "wait field 8 shown \"Enter the code\"", "expect field 7 hidden",  "type 10 424242", "submit",
    "wait field 7 shown \"Mobile push\"",    "expect field 10 hidden", "submit",
};

TEST(Online, ALocalAccountIsJudgedByWindows) {
  Online online;
  ASSERT_TRUE(online.ready());
  online.machine().User("bob", "bob-pw");
  auto r = online.machine().Logonui(
      {"start logon", "type 3 .\\bob", "submit", "wait field 10 shown", "type 10 wrong-pw",
       "submit", "wait result", "expect result STATUS_LOGON_FAILURE STATUS_WRONG_PASSWORD",
       "expect user nobody", "type 3 .\\bob", "submit", "wait field 10 shown", "type 10 bob-pw",
       "submit", "wait user bob", "expect result STATUS_SUCCESS"});
  EXPECT_SCRIPT(r);
}

TEST(Online, ACloudUserLogsOnWithTwoFactorsAndUnlocksHerSession) {
  Online online;
  ASSERT_TRUE(online.ready());
  Lines logon = {"start logon", "type 3 alice@example.com", "submit"};
  logon.insert(logon.end(), kAliceAnswers.begin(), kAliceAnswers.end());
  logon.insert(logon.end(), {"wait user alice", "expect result STATUS_SUCCESS"});
  auto r = online.machine().Logonui(logon);
  EXPECT_SCRIPT(r);
  // The service made her local account and maps it to her.
  auto shown = online.machine().Winsim({"user", "show", "alice"});
  EXPECT_NE(shown.out.find("Alice Liddell"), std::string::npos) << shown.out;

  // The locked session shows her cloud name; the same two factors unlock it, with the new
  // password the service sets for each logon.
  Lines unlock = {"start unlock", "expect field 3 hidden",
                  "expect field 1 shown \"alice@example.com\"", "submit"};
  unlock.insert(unlock.end(), kAliceAnswers.begin(), kAliceAnswers.end());
  unlock.insert(unlock.end(), {"wait result", "expect result STATUS_SUCCESS", "expect user alice"});
  r = online.machine().Logonui(unlock);
  EXPECT_SCRIPT(r);
}

// The rescue logon, with the service stopped.
TEST(Rescue, TheServiceIsNotThere) {
  {
    Machine m;
    m.Boot("20s");
    auto r = m.Logonui({"start logon", "type 3 bob", "submit", "wait result",
                        "expect status error \"Unable to connect to service\""});
    EXPECT_SCRIPT(r);
  }
  const std::string refused =
      "\"You are not authorized to login in rescue mode. Please contact administrator.\"";
  struct Case {
    const char* name;
    Lines setup;  // winsim commands
    std::string user, password;
    bool admitted;
  } cases[] = {
      {"the local Administrator outside Administrators",
       {"user group leave Administrators Administrator"},
       ".\\Administrator",
       "admin-pw",
       true},
      {"a standard user", {}, ".\\bob", "bob-pw", false},
      {"a standard user while INTERACTIVE is an administrator",
       {"user group join Administrators S-1-5-4"},
       ".\\bob",
       "bob-pw",
       true},
      {"an administrator with a wrong password",
       {"user group join Administrators bob"},
       ".\\bob",
       "wrong",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.User("bob", "bob-pw");
    ASSERT_TRUE(winsim::accounts::SetPassword("Administrator", "admin-pw").ok());
    for (const auto& command : c.setup) {
      Lines args;
      std::string word;
      for (char ch : command + " ") {
        if (ch == ' ') {
          if (!word.empty()) args.push_back(word);
          word.clear();
        } else {
          word.push_back(ch);
        }
      }
      ASSERT_EQ(m.Winsim(args).status, 0) << command;
    }
    Lines script = {"start logon",
                    "type 3 " + c.user,
                    "submit",
                    "expect field 4 shown",
                    "expect field 10 hidden",
                    "type 4 " + c.password,
                    "submit"};
    if (c.admitted) {
      script.insert(script.end(), {"wait result", "expect result STATUS_SUCCESS",
                                   "expect user " + c.user.substr(2)});
    } else {
      script.insert(script.end(),
                    {"wait result", "expect status error " + refused, "expect user nobody"});
    }
    auto r = m.Logonui(script);
    EXPECT_SCRIPT(r);
  }
}

// A directory administrator is known without a password (S4U), so a wrong one is admitted to
// the logon, where Windows refuses it.
TEST(Rescue, ADirectoryAdministratorsWrongPasswordIsRefusedByTheLsa) {
  Machine m(Joined());
  auto dadmin = winsim::accounts::CreateDomainUser("dadmin");
  ASSERT_TRUE(dadmin.ok());
  ASSERT_TRUE(winsim::accounts::AddDomainMember("Domain Admins", dadmin->sid).ok());
  ASSERT_TRUE(winsim::accounts::SetDomainPassword("CORP\\dadmin", "right-pw").ok());
  auto r = m.Logonui({"start logon", "type 3 CORP\\dadmin", "submit", "type 4 wrong-pw", "submit",
                      "wait result", "expect result STATUS_LOGON_FAILURE STATUS_WRONG_PASSWORD",
                      "expect status none " + kGeneric, "expect user nobody", "type 3 CORP\\dadmin",
                      "submit", "type 4 right-pw", "submit", "wait user dadmin"});
  EXPECT_SCRIPT(r);
}

// In a remote desktop session the rescue's logon and the logon itself are RemoteInteractive.
TEST(Rescue, RemoteInteractiveUnderRdp) {
  Machine m;
  m.User("bob", "bob-pw", true);
  ASSERT_EQ(m.Winsim({"session", "add", "2", "--rdp"}).status, 0);
  auto r = m.Logonui(
      {"start logon", "type 3 .\\bob", "submit", "type 4 bob-pw", "submit", "wait user bob"},
      {"--session", "2"});
  EXPECT_SCRIPT(r);
  auto events = winsim::ReadEventLog(std::string("Security"));
  ASSERT_TRUE(events.ok());
  ASSERT_FALSE(events->empty());
  for (const auto& e : *events) {
    EXPECT_EQ(e.event_id, 4624u);
    EXPECT_EQ(e.strings.at(1), "10") << e.strings.at(2);
  }
}

// What the user types (a password, a one-time code) never reaches the debug output, nor the
// logon interface's own output.
TEST(Logon, NoTypedSecretReachesTheDebugOutput) {
  Machine m;
  m.User("bob", "Canary-Pw-31337");
  testing::BackgroundProgram viewer(WINSIM_TOOL, {"dbgview"});
  std::string line;
  FakeService service(kPipe, {Reply(ChallengeReply("NewPackage", "s1", {{kUp}})),
                              Reply(ChallengeReply("NewPackage", "s1", {{kOtp}})),
                              Reply(LoginReply("DEMO-PC\\bob", ""))});
  ASSERT_TRUE(service.ready());
  auto r = m.Logonui({"start logon", "type 3 bob", "submit", "wait field 10 shown",
                      "type 10 Canary-Pw-31337", "submit", "wait field 8 shown \"Enter the code\"",
                      "type 10 918273", "submit", "wait user bob"});
  EXPECT_SCRIPT(r);
  std::string seen;
  while (viewer.ReadLine(line, 1500ms)) seen += line + "\n";
  EXPECT_NE(seen.find("MfaCredential::GetSerialization"), std::string::npos);
  for (const std::string& out : {seen, r.out, r.err}) {
    EXPECT_EQ(out.find("Canary-Pw-31337"), std::string::npos);
    EXPECT_EQ(out.find("918273"), std::string::npos);
  }
}

}  // namespace
}  // namespace credprovider
