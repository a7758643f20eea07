#include "platform/common/common.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/format.h"
#include "platform/common/secret.h"

namespace common {
namespace {

TEST(SecretStringTest, NeverPrintsTheSecret) {
  const SecretStringData secrets[] = {SecretStringData("hunter2-canary"), SecretStringData(""),
                                      SecretStringData()};
  for (const SecretStringData& s : secrets) {
    EXPECT_EQ(s.String(), "******");
    EXPECT_EQ(core::Format("%v", s), "******");
    EXPECT_EQ(core::Format("%s|%v", s, static_cast<const SecretString&>(s)), "******|******");
    std::ostringstream os;
    os << s;
    EXPECT_EQ(os.str(), "******");
    EXPECT_EQ(testing::PrintToString(s), "******");
  }
  EXPECT_EQ(secrets[0].ClearText(), "hunter2-canary");
  EXPECT_EQ(secrets[1].ClearText(), "");
  EXPECT_EQ(core::Errorf("password %v refused", secrets[0]).text(), "password ****** refused");
}

TEST(ErrNotImplementedYetTest, TextAndIdentity) {
  EXPECT_EQ(ErrNotImplementedYet.text(), "Not implemented yet!!");
  core::Error copy = ErrNotImplementedYet;
  EXPECT_TRUE(copy.Is(ErrNotImplementedYet));
  EXPECT_FALSE(core::Error("Not implemented yet!!").Is(ErrNotImplementedYet));
}

TEST(MapFromSliceTest, DuplicatesCollapse) {
  EXPECT_EQ(MapFromSlice({"a", "b", "a", "A", ""}), (std::set<std::string>{"", "A", "a", "b"}));
  EXPECT_TRUE(MapFromSlice({}).empty());
}

TEST(GetUsernameTypeTest, Table) {
  struct Case {
    std::string name;
    UsernameType want;
  };
  const Case cases[] = {
      {"alice", kUsernamePlain},
      {"alice@example.com", kUsernameUpn},
      {" alice @ example.com ", kUsernameUpn},
      {"alice@", kUsernameInvalid},
      {"@example.com", kUsernameInvalid},
      {"alice@@example.com", kUsernameInvalid},
      {"a@b@c", kUsernameInvalid},
      {"", kUsernameInvalid},
      {"   ", kUsernameInvalid},
      {"alice@ \t", kUsernameInvalid},
      {"@", kUsernameInvalid},
      // Unicode white space is white space: no-break, ideographic, line separator.
      {"alice@\u00A0", kUsernameInvalid},
      {"\u3000@example.com", kUsernameInvalid},
      {"\u2028", kUsernameInvalid},
      {"\u200B@example.com", kUsernameUpn},  // a zero-width space is a character
  };
  for (const Case& c : cases) EXPECT_EQ(GetUsernameType(c.name), c.want) << "[" << c.name << "]";
}

int Twice(int x) { return 2 * x; }

TEST(GetFunctionNameTest, NameGivenAtRegistration) {
  auto named = NAMED_FUNCTION(Twice);
  EXPECT_EQ(GetFunctionName(named), "Twice");
  EXPECT_EQ(named.func(21), 42);
  auto qualified = NAMED_FUNCTION(common::GetUsernameType);
  EXPECT_EQ(GetFunctionName(qualified), "common::GetUsernameType");
}

}  // namespace
}  // namespace common
