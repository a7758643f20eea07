// Names that differ only in letter case outside ASCII and Latin-1's own pairs ("ÿ" U+00FF,
// "Ÿ" U+0178): the user-name comparison folds by Unicode simple case folding.
#include <gtest/gtest.h>

#include "agent/logon/local_users.h"
#include "agent/logon/logon_handler.h"
#include "agent/logon/testing/logon_fixture.h"
#include "agent/logonpipe/testing/replies.h"
#include "agent/logonpipe/wire.h"
#include "platform/osapi/osapi.h"

namespace agent {
namespace {

TEST(UnicodeNamesTest, CaseFoldedNamesAreTheSameUser) {
  testing::LogonFixture f;
  // The ownership mark is kept in lower case and read back for the cloud user as typed.
  ASSERT_TRUE(osapi::UserAdd("yves", "", "Yves-Pw-1!").ok());
  markUserOurs("yves", "Ÿves@example.com");
  EXPECT_TRUE(isMyLocalUser("Ÿves@example.com", "yves"));
  // An offline OTP key labelled in the other case still names the user (a local administrator,
  // whom offline mode admits).
  ASSERT_TRUE(osapi::UserAdd("ÿves", "", "Yves-Pw-2!").ok());
  ASSERT_TRUE(osapi::AddGroupMembership("ÿves", "Administrators").ok());
  testing::SetProtected("offline-otp-ÿves", "otpauth://totp/OTP:%C3%BFves?secret=JBSWY3DPEHPK3PXP");
  auto replies = testing::ParseReplies(
      f.Serve(EncodeInitAuthRequest("Ÿves"), testing::LogonFixture::Offline()));
  ASSERT_TRUE(replies.ok());
  ASSERT_EQ(replies->size(), 1u);
  ASSERT_EQ((*replies)[0].challenges.size(), 1u) << (*replies)[0].message;
  EXPECT_EQ((*replies)[0].challenges[0].Mechanisms.at(0).MechanismId, "OfflineOTP");
}

}  // namespace
}  // namespace agent
