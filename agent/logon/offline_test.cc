// Offline logon: admission, the offline password and OTP steps, their answers and sessions.
#include <gtest/gtest.h>

#include <chrono>

#include "agent/logon/logon_handler.h"
#include "agent/logon/offline_values.h"
#include "agent/logon/testing/logon_fixture.h"
#include "agent/logonpipe/testing/replies.h"
#include "agent/logonpipe/wire.h"
#include "platform/cache/cache.h"
#include "platform/common/totp.h"
#include "platform/osapi/osapi.h"
#include "settings/seal.h"
#include "settings/store.h"
#include "winsim/accounts/accounts.h"

namespace agent {
namespace {

using testing::LogonFixture;
using testing::ParseReplies;
using testing::Reply;
using testing::SetOfflinePassword;
using testing::SetProtected;

constexpr char kSecret[] = "JBSWY3DPEHPK3PXP";

std::string OtpUrl(const std::string& label) {
  return std::string("otpauth://totp/Corp:OTP:") + label + "?secret=" + kSecret + "&issuer=Corp";
}

// The code of kSecret for now.
std::string CodeNow() {
  auto key = common::DecodeBase32Secret(kSecret);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return common::TotpCode(*key, std::chrono::duration_cast<std::chrono::seconds>(now).count() / 30);
}

std::vector<Reply> Replies(const std::string& bytes) {
  auto r = ParseReplies(bytes);
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.ok() ? *r : std::vector<Reply>{};
}

winsim::InitOptions DomainMachine() {
  winsim::InitOptions o;
  o.domain_netbios = "CORP";
  o.domain_fqdn = "corp.example";
  return o;
}

class OfflineTest : public ::testing::Test {
 protected:
  explicit OfflineTest(const winsim::InitOptions& machine = DomainMachine()) : f_(machine) {
    EXPECT_TRUE(osapi::UserAdd("admin", "", "Admin-Pw-1!").ok());
    EXPECT_TRUE(osapi::AddGroupMembership("admin", "Administrators").ok());
    EXPECT_TRUE(osapi::UserAdd("user1", "", "User-Pw-1!").ok());
    EXPECT_TRUE(winsim::accounts::CreateDomainUser("bob").ok());
  }
  // One offline connection.
  std::vector<Reply> Offline(const std::string& requests) {
    return Replies(f_.Serve(requests, LogonFixture::Offline()));
  }
  std::vector<Reply> InitAuth(const std::string& user) {
    return Offline(EncodeInitAuthRequest(user));
  }
  static std::string Answer(const std::string& session, const std::string& mechanism,
                            const std::string& answer) {
    return EncodeChallengeResponseRequest(0, session, mechanism, answer);
  }

  LogonFixture f_;
};

// Expects `r` to be the one-mechanism offline challenge of `mechanism`.
void ExpectChallenge(const std::vector<Reply>& replies, const std::string& mechanism,
                     const std::string& session = "") {
  ASSERT_EQ(replies.size(), 1u);
  const Reply& r = replies[0];
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.summary, "NewPackage");
  ASSERT_EQ(r.challenges.size(), 1u);
  ASSERT_EQ(r.challenges[0].Mechanisms.size(), 1u);
  EXPECT_EQ(r.challenges[0].Mechanisms[0].MechanismId, mechanism);
  if (mechanism == "SimplePassword") {
    EXPECT_EQ(r.tenant_id, "Local");
  } else {
    EXPECT_EQ(r.tenant_id, "");
    EXPECT_EQ(r.session_id.size(), 36u);
  }
  if (!session.empty()) {
    EXPECT_EQ(r.session_id, session);
  }
}

void ExpectRefusal(const std::vector<Reply>& replies, const std::string& text, size_t at = 0) {
  ASSERT_GT(replies.size(), at);
  EXPECT_FALSE(replies[at].success);
  EXPECT_EQ(replies[at].message, text);
}

TEST_F(OfflineTest, AdmissionWithoutOfflineSettings) {
  struct Case {
    const char* user;
    bool admitted;
  } cases[] = {
      {".\\admin", true},
      {"admin", true},
      {"WINSIM-PC\\Admin", true},
      {"CORP\\Administrator", true},
      {"administrator@corp.example", true},
      {".\\user1", false},
      {"CORP\\bob", false},
      {"nobody", false},
      {".\\nobody", false},
      {"OTHER\\Administrator", false},
  };
  for (const Case& c : cases) {
    auto replies = InitAuth(c.user);
    if (c.admitted) {
      ExpectChallenge(replies, "SimplePassword", c.user);
    } else {
      ExpectRefusal(replies, kOfflineNotAllowed);
    }
  }
  EXPECT_NE(f_.Log().find("User CORP\\Administrator is default domain admin"), std::string::npos);
}

TEST_F(OfflineTest, PasswordThenOtpOnOneSession) {
  SetOfflinePassword("alice@corp.example", "canary-offline-pw");
  SetProtected("offline-otp-alice@corp.example", OtpUrl("alice%40corp.example"));
  auto first = InitAuth("Alice@corp.example");
  ExpectChallenge(first, "OfflinePassword");
  const std::string session = first[0].session_id;

  // A wrong password keeps the connection; the right one leads to the OTP step on the same
  // session.
  auto replies = Offline(Answer(session, "OfflinePassword", "wrong") +
                         Answer(session, "OfflinePassword", "canary-offline-pw"));
  ASSERT_EQ(replies.size(), 2u);
  ExpectRefusal(replies, kAuthenticationFailed, 0);
  ExpectChallenge({replies[1]}, "OfflineOTP", session);

  // The password answered, a wrong code is refused, a valid one logs on through a local
  // account that offline gets its mark but no flag or groups.
  replies =
      Offline(Answer(session, "OfflineOTP", "000000x") + Answer(session, "OfflineOTP", CodeNow()));
  ASSERT_EQ(replies.size(), 2u);
  ExpectRefusal(replies, kAuthenticationFailed, 0);
  ASSERT_TRUE(replies[1].login()) << replies[1].message;
  EXPECT_EQ(replies[1].display_name, "Alice@corp.example");
  EXPECT_EQ(replies[1].user, "Alice");
  EXPECT_EQ(replies[1].password.size(), 32u);
  auto account = winsim::accounts::FindUser("Alice");
  ASSERT_TRUE(account.ok());
  EXPECT_EQ(account->flags, 0x10201u);
  auto mark = settings::ReadSettingData("user-ours-alice", false);
  ASSERT_TRUE(mark.ok() && *mark);
  EXPECT_EQ(**mark, "\"alice@corp.example\"");
  auto events = f_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event_id, 3u);
  // The session stays: an answer on a later connection still counts.
  EXPECT_TRUE(Offline(Answer(session, "OfflineOTP", CodeNow()))[0].login());
}

TEST_F(OfflineTest, AnAdmittedAdministratorsOtpLogonLeavesTheAccountAlone) {
  SetProtected("offline-otp-.\\admin", OtpUrl(".\\admin"));
  SetProtected("offline-otp-corp\\administrator", OtpUrl("CORP\\Administrator"));
  for (const char* user : {".\\admin", "CORP\\Administrator"}) {
    auto challenge = InitAuth(user);
    ExpectChallenge(challenge, "OfflineOTP");
    auto replies = Offline(Answer(challenge[0].session_id, "OfflineOTP", CodeNow()));
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_TRUE(replies[0].login()) << user << ": " << replies[0].message;
    // Windows checks the administrator's own password.
    EXPECT_EQ(replies[0].user, user);
    EXPECT_EQ(replies[0].password, "");
  }
  EXPECT_TRUE(winsim::accounts::CheckPassword("admin", "Admin-Pw-1!").value_or(false));
  EXPECT_FALSE(winsim::accounts::FindUser(".\\admin").ok());
  EXPECT_TRUE(f_.Events().empty());
}

TEST_F(OfflineTest, AnOtpKeyForAnotherLabelGivesNoOtpStep) {
  SetProtected("offline-otp-alice", OtpUrl("bob"));
  ExpectRefusal(InitAuth("alice"), kOfflineNotAllowed);
  // The same for an administrator: the password-only challenge, no OTP.
  SetProtected("offline-otp-admin", "otpauth://totp/OTP:admin2?secret=JBSWY3DPEHPK3PXP");
  ExpectChallenge(InitAuth("admin"), "SimplePassword", "admin");
}

TEST_F(OfflineTest, ExpiredSessionsAreRefused) {
  auto now = std::chrono::steady_clock::now();
  auto clock_now = now;
  cache::Initialize([&clock_now] { return clock_now; });
  SetOfflinePassword("carol", "pw-carol");
  auto first = InitAuth("carol");
  ExpectChallenge(first, "OfflinePassword");
  clock_now = now + std::chrono::minutes(10) + std::chrono::seconds(1);
  auto late = Offline(Answer(first[0].session_id, "OfflinePassword", "pw-carol"));
  ExpectRefusal(late, kAuthenticationFailed);
  // An unknown session is refused the same way.
  ExpectRefusal(Offline(Answer("no-such-session", "OfflineOTP", CodeNow())), kAuthenticationFailed);
}

TEST_F(OfflineTest, OnlyBcryptHashesCount) {
  // An SHA-512 crypt hash of "pw" (another kind of hash): never a match.
  std::string sha512 =
      "$6$salt$IxDD3jeSOb5eB1CX5LBsqZFVkJdido3OUILO5Ifz5iwMuTS4XMS130MTSuDDl3aCI6WouIL9AjRbLCelDCy."
      "g.";
  SetProtected("offline-pw-erin", settings::Base64Encode(settings::AsBytes(sha512)));
  auto first = InitAuth("erin");
  ExpectChallenge(first, "OfflinePassword");
  ExpectRefusal(Offline(Answer(first[0].session_id, "OfflinePassword", "pw")),
                kAuthenticationFailed);
}

TEST_F(OfflineTest, UnreadableStoredValuesCloseTheConnection) {
  SetProtected("offline-pw-frank", "not base64!");
  // A bad escape inside the key: the error that closes the connection (and is logged) must
  // not quote the key's bytes.
  SetProtected("offline-otp-admin", "otpauth://totp/OTP:admin?secret=JBSWY3DP%Q7EHPK3PXP");
  for (const char* user : {"frank", "admin"}) {
    EXPECT_EQ(f_.Serve(EncodeInitAuthRequest(user) + EncodeInitAuthRequest("nobody"),
                       LogonFixture::Offline()),
              "")
        << user;
  }
  std::string log = f_.Log();
  EXPECT_NE(log.find("Error while handling message type 1: "), std::string::npos);
  EXPECT_EQ(log.find("Q7"), std::string::npos) << log;
}

TEST_F(OfflineTest, NoCloudRoadWorksOffline) {
  // A one-time-code trade: "Invalid OTP", then the connection closes.
  auto trade = Offline(EncodeMagicPasswordTradeRequest("alice", "code:_KNYUX:EBWX_:") +
                       EncodeInitAuthRequest("nobody"));
  ASSERT_EQ(trade.size(), 1u);
  ExpectRefusal(trade, kInvalidOtp);
  // A cloud mechanism: closed without a reply.
  EXPECT_TRUE(Offline(Answer("s", "mech-0-0", "x") + EncodeInitAuthRequest("nobody")).empty());
  // The password-only answer needs no cloud.
  auto echo = Offline(Answer(".\\admin", "SimplePassword", "Admin-Pw-1!"));
  ASSERT_EQ(echo.size(), 1u);
  EXPECT_TRUE(echo[0].login());
}

TEST_F(OfflineTest, OfflineAnswersCountOnAnOnlineConnection) {
  SetOfflinePassword("gina", "pw-gina");
  f_.AddCloudUser(testing::PasswordUser("gina", "Gina", "x"));  // for her local groups
  auto first = InitAuth("gina");
  ExpectChallenge(first, "OfflinePassword");
  auto replies = Replies(f_.Serve(Answer(first[0].session_id, "OfflinePassword", "pw-gina")));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].login()) << replies[0].message;
  // Online, the account is marked.
  EXPECT_TRUE(settings::ReadSettingData("user-ours-gina", false).ok());
}

// A computer whose DNS host name is longer than a NetBIOS name: local accounts carry the
// NetBIOS name, which must still count as this computer's.
class LongHostOfflineTest : public OfflineTest {
 protected:
  LongHostOfflineTest() : OfflineTest(LongHost()) {}
  static winsim::InitOptions LongHost() {
    winsim::InitOptions o = DomainMachine();
    o.computer = "workstation-build-017";
    return o;
  }
};

TEST_F(LongHostOfflineTest, LocalAdministratorsAreAdmitted) {
  ExpectChallenge(InitAuth("admin"), "SimplePassword", "admin");
  ExpectChallenge(InitAuth("WORKSTATION-BUI\\admin"), "SimplePassword");
  ExpectRefusal(InitAuth("user1"), kOfflineNotAllowed);
}

TEST(OfflineValuesTest, UnescapeAndLabel) {
  struct Case {
    const char* text;
    const char* unescaped;  // null: an error
  } cases[] = {
      {"a+b%20c%2Bd", "a b c+d"}, {"%41%4a%4A", "AJJ"},
      {"100%", nullptr},          {"%4", nullptr},
      {"%zz", nullptr},           {"", ""},
  };
  for (const Case& c : cases) {
    auto r = QueryUnescape(c.text);
    if (c.unescaped == nullptr) {
      EXPECT_FALSE(r.ok()) << c.text;
    } else {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(*r, c.unescaped);
    }
  }
  struct Label {
    const char* text;
    std::optional<std::string> label;
  } labels[] = {
      {"otpauth://totp/OTP:alice?secret=X", "alice"},
      {"OTP:alice?x?y", "alice?x"},  // greedy: to the last "?"
      {"OTP:alice", std::nullopt},
      {"OTP:a\nb?", std::nullopt},  // the capture stays on its line
      {"OTP:x\nOTP:bob?", "bob"},
      {"x OTP:? y", ""},
  };
  for (const Label& l : labels) EXPECT_EQ(OtpLabel(l.text), l.label) << l.text;
}

}  // namespace
}  // namespace agent
