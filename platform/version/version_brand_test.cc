// Built once per brand variant; the build says what that variant must print.
#include <gtest/gtest.h>

#include "platform/version/version.h"

namespace version {
namespace {

TEST(VersionTextsTest, FollowTheBrandOfTheBuild) {
  EXPECT_EQ(GetFullVersion(), EXPECT_FULL_VERSION);
  EXPECT_EQ(GetVersionString("skarrow"), EXPECT_SKARROW_VERSION);
}

}  // namespace
}  // namespace version
